/*
 * Implements the pick-file, pick-folder and save-text-file command bodies on top of the native
 * chooser. The file kinds a page names are mapped to extensions through a fixed table. Each dialog
 * runs as one job on the blocking pool while the command waits. Picked files are turned into path
 * text and granted; a saved file is written with POSIX calls in the same job as its dialog.
 */
#include "commands/file_dialogs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string_view>

#include "commands/blocking.hpp"
#include "commands/file_chooser.hpp"
#include "grants/path_grants.hpp"
#include "grants/path_text.hpp"
#include "util/io_error.hpp"

namespace vorn_lib::commands {
namespace {

const std::map<std::string_view, std::vector<std::string_view>>& kind_table()
{
    // Keys are the kinds a page may name; "image" and "audio" expand to several extensions, and
    // "txt" also offers "md".
    static const std::map<std::string_view, std::vector<std::string_view>> table {
        { "pdf", { "pdf" } },
        { "txt", { "txt", "md" } },
        { "csv", { "csv" } },
        { "epub", { "epub" } },
        { "docx", { "docx" } },
        { "apkg", { "apkg" } },
        { "json", { "json" } },
        { "mp3", { "mp3" } },
        { "m4a", { "m4a" } },
        { "wav", { "wav" } },
        { "ogg", { "ogg" } },
        { "aac", { "aac" } },
        { "opus", { "opus" } },
        { "vtt", { "vtt" } },
        { "srt", { "srt" } },
        { "image", { "png", "jpg", "jpeg", "webp", "heic" } },
        { "audio", { "mp3", "m4a", "wav", "ogg", "aac", "opus" } },
    };
    return table;
}

} // namespace

std::vector<std::string> extensions_for_kinds(const std::vector<std::string>& kinds)
{
    std::vector<std::string> extensions;
    for (const auto& kind : kinds) {
        // For example kinds ["pdf", "audio", "pdf"] give pdf, mp3, m4a, wav, ogg, aac, opus, pdf,
        // while an unknown kind such as "zip" is skipped.
        auto it = kind_table().find(kind);
        if (it == kind_table().end())
            continue;
        for (auto extension : it->second)
            extensions.emplace_back(extension);
    }
    return extensions;
}

vorn::Result<void> write_text_file(const std::filesystem::path& path, const std::string& text)
{
    // O_CLOEXEC keeps the descriptor out of any child process that starts while the file is open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return vorn::make_error(vorn::os_error_text(errno));
    size_t written = 0;
    // write may accept fewer bytes than asked, so the loop resumes at the offset already written;
    // an empty text writes nothing and leaves an empty file.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved before close, because close may overwrite it.
            int error = errno;
            ::close(fd);
            return vorn::make_error(vorn::os_error_text(error));
        }
        written += static_cast<size_t>(n);
    }
    // A close interrupted by a signal counts as success.
    if (::close(fd) != 0 && errno != EINTR)
        return vorn::make_error(vorn::os_error_text(errno));
    return {};
}

vorn::Result<vorn::json> pick_file_command(framework::AppHandle& app, const std::vector<std::string>& kinds,
                                           bool multiple)
{
    ChooserRequest request;
    request.kind = multiple ? ChooserKind::OpenFiles : ChooserKind::OpenFile;
    request.filter_name = file_filter_name;
    request.extensions = extensions_for_kinds(kinds);
    // The outer Result carries a failure of the blocking job itself, and the inner one carries the
    // chooser's own failure.
    auto chosen = VORN_TRY(run_blocking<vorn::Result<std::vector<std::filesystem::path>>>(
        [&app, request] { return run_file_chooser(app, request); }));
    auto paths = VORN_TRY(std::move(chosen));
    std::vector<std::string> texts;
    for (const auto& path : paths)
        texts.push_back(path_text(path));
    // A cancelled dialog answers with an empty paths list.
    allow_and_register_paths(texts, app);
    return vorn::json { { "paths", texts } };
}

vorn::Result<vorn::json> pick_folder_command(framework::AppHandle& app)
{
    ChooserRequest request;
    request.kind = ChooserKind::SelectFolder;
    // Unlike picked files, the chosen folder is returned without being passed to
    // allow_and_register_paths.
    auto chosen = VORN_TRY(run_blocking<vorn::Result<std::vector<std::filesystem::path>>>(
        [&app, request] { return run_file_chooser(app, request); }));
    auto paths = VORN_TRY(std::move(chosen));
    if (paths.empty())
        return vorn::json { { "path", nullptr } };
    return vorn::json { { "path", path_text(paths.front()) } };
}

vorn::Result<vorn::json> save_text_file_command(framework::AppHandle& app, const std::string& default_name,
                                                const std::string& text)
{
    ChooserRequest request;
    request.kind = ChooserKind::Save;
    request.current_name = default_name;
    // The dialog and the write share one job, so the write also happens on the blocking pool. text
    // is captured by reference, which stays valid because run_blocking waits for the job.
    auto outcome = VORN_TRY(run_blocking<vorn::Result<vorn::json>>([&app, request, &text]() -> vorn::Result<vorn::json> {
        auto paths = VORN_TRY(run_file_chooser(app, request));
        if (paths.empty())
            return vorn::json { { "saved", false } };
        VORN_TRY_VOID(write_text_file(paths.front(), text));
        return vorn::json { { "path", path_text(paths.front()) }, { "saved", true } };
    }));
    return outcome;
}

} // namespace vorn_lib::commands
