/*
 * Keeps a crash-safe record of an install in progress, and one lock per install prefix. The
 * journal is a line-based text file: text_of writes a magic line followed by key-value lines, and
 * parse_journal reads it back, refusing the whole file on any malformed line. write_journal
 * replaces it atomically through a temporary file, fsync and rename, so a reader finds either the
 * previous journal or the new one whole; read_journal and remove_journal work on the same name.
 * InstallLock::take holds an exclusive flock on a lock file in the prefix, and its destructor
 * unlinks that file while still holding it.
 */
#include "framework/updater/install_journal.hpp"

#include <cerrno>
#include <charconv>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/updater/install_failure.hpp"
#include "util/io_error.hpp"

namespace framework::updater {
namespace {

    namespace fs = std::filesystem;
    using vorn::UniqueFd;

    // Both files live in the install prefix itself; the journal's temporary copy uses this name
    // plus ".tmp".
    constexpr const char* journal_name = ".vorn-update.journal";
    constexpr const char* lock_name = ".vorn-update.lock";
    // Must be the first line exactly; any other first line makes parse_journal reject the file.
    constexpr const char* journal_magic = "vorn-install 1";
    // A journal holds a few entries; anything larger is not one of ours.
    constexpr size_t max_journal_bytes = 64 * 1024;

    // These are the names written after "phase", and phase_of maps them back, so the two must stay
    // in step; a value outside the four enumerators is written as "unpacking".
    const char* phase_name(InstallJournal::Phase phase)
    {
        switch (phase) {
        case InstallJournal::Phase::Unpacking:
            return "unpacking";
        case InstallJournal::Phase::Placing:
            return "placing";
        case InstallJournal::Phase::RollingBack:
            return "rolling_back";
        case InstallJournal::Phase::Committed:
            return "committed";
        }
        return "unpacking";
    }

    // Searches the four phases in turn; an unknown name yields nothing, which makes parse_journal
    // refuse the journal.
    std::optional<InstallJournal::Phase> phase_of(std::string_view name)
    {
        for (auto phase : { InstallJournal::Phase::Unpacking, InstallJournal::Phase::Placing,
                 InstallJournal::Phase::RollingBack, InstallJournal::Phase::Committed })
            if (name == phase_name(phase))
                return phase;
        return std::nullopt;
    }

    // Accepts only text that from_chars consumes completely: "", "12x", "-1" for an unsigned T,
    // and a value beyond T's range all fail.
    template <typename T> bool parse_number(std::string_view text, T& value)
    {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size();
    }

    // Name and folder values go last on their lines, so they may contain spaces, and step is left
    // out when empty. Example: device 2049, inode 131 and name "bin/vorn tool" give the line
    // "entry 2049 131 bin/vorn tool".
    std::string text_of(const InstallJournal& journal)
    {
        std::string text = std::string(journal_magic) + "\n";
        text += "phase " + std::string(phase_name(journal.phase)) + "\n";
        text += "suffix " + journal.suffix + "\n";
        if (!journal.step.empty())
            text += "step " + journal.step + "\n";
        for (const auto& entry : journal.entries)
            text += "entry " + std::to_string(entry.device) + " " + std::to_string(entry.inode) + " " + entry.name
                + "\n";
        for (const auto& folder : journal.created)
            text += "created " + folder + "\n";
        return text;
    }

    // A name the journal may hold: relative, no "..", no line break.
    bool plain_name(std::string_view name)
    {
        // A newline would split the line-based journal, and a leading slash would point outside
        // the prefix.
        if (name.empty() || name.front() == '/' || name.find('\n') != std::string_view::npos)
            return false;
        // Checked per path component, so "a/../b" is refused while a name such as "a..b" passes.
        for (const auto& part : fs::path(name))
            if (part == "..")
                return false;
        return true;
    }

    std::optional<InstallJournal> parse_journal(const std::string& text)
    {
        std::istringstream lines(text);
        std::string line;
        if (!std::getline(lines, line) || line != journal_magic)
            return std::nullopt;
        InstallJournal journal;
        bool has_phase = false;
        // Each line is a key, one space, then a value that may hold further spaces. A line without
        // a space invalidates the whole journal, while unknown keys are skipped; a repeated phase,
        // suffix or step keeps its last value.
        while (std::getline(lines, line)) {
            auto space = line.find(' ');
            if (space == std::string::npos)
                return std::nullopt;
            std::string_view key(line.data(), space);
            std::string_view value(line.data() + space + 1, line.size() - space - 1);
            if (key == "phase") {
                auto phase = phase_of(value);
                if (!phase)
                    return std::nullopt;
                journal.phase = *phase;
                has_phase = true;
            } else if (key == "suffix") {
                // The suffix must read as a whole unsigned number, but it is stored as the
                // original text.
                unsigned long pid = 0;
                if (!parse_number(value, pid))
                    return std::nullopt;
                journal.suffix = value;
            } else if (key == "step") {
                // The step is stored as given, unchecked; it only feeds the log.
                journal.step = value;
            } else if (key == "entry") {
                // Splits at the first two spaces only, so the name keeps any spaces after them,
                // matching the way text_of writes it.
                auto first = value.find(' ');
                auto second = first == std::string_view::npos ? first : value.find(' ', first + 1);
                if (second == std::string_view::npos)
                    return std::nullopt;
                InstallJournal::NewEntry entry;
                entry.name = value.substr(second + 1);
                if (!parse_number(value.substr(0, first), entry.device)
                    || !parse_number(value.substr(first + 1, second - first - 1), entry.inode)
                    || !plain_name(entry.name))
                    return std::nullopt;
                journal.entries.push_back(std::move(entry));
            } else if (key == "created") {
                if (!plain_name(value))
                    return std::nullopt;
                journal.created.emplace_back(value);
            }
        }
        // A journal without its phase or suffix cannot say what to finish or undo, so it counts as
        // no journal.
        if (!has_phase || journal.suffix.empty())
            return std::nullopt;
        return journal;
    }

    // Loops until every byte is out, resuming after partial writes and retrying on EINTR; a failed
    // or zero-length write returns false.
    bool write_whole(int fd, std::string_view text)
    {
        while (!text.empty()) {
            auto written = ::write(fd, text.data(), text.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            text.remove_prefix(size_t(written));
        }
        return true;
    }

    // Syncs the folder itself so that a rename or unlink in it survives a crash; a folder that
    // cannot be opened is skipped without error.
    void sync_folder(const fs::path& folder)
    {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid())
            ::fsync(fd.get());
    }

} // namespace

fs::path journal_path(const fs::path& root) { return root / journal_name; }

fs::path lock_path(const fs::path& root) { return root / lock_name; }

// The temporary is filled and fsynced before the rename, so the journal name never refers to a
// partly written file; the folder sync then makes the rename durable.
vorn::Result<void> write_journal(const fs::path& root, const InstallJournal& journal)
{
    auto path = journal_path(root);
    auto temporary = path.string() + ".tmp";
    // Every failure path removes the temporary and reports through install_write_failure, so a
    // full disk or an unwritable prefix gets the guidance text.
    auto failed = [&](int error) {
        ::unlink(temporary.c_str());
        return install_write_failure(error, "写入安装记录失败：" + vorn::os_error_text(error));
    };
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid())
        return failed(errno);
    auto text = text_of(journal);
    if (!write_whole(fd.get(), text) || ::fsync(fd.get()) != 0)
        return failed(errno);
    // Closes the temporary before it is renamed into place.
    fd.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return failed(errno);
    sync_folder(root);
    return {};
}

std::optional<InstallJournal> read_journal(const fs::path& root)
{
    // O_NOFOLLOW refuses a symbolic link at the journal's name; a missing or unopenable file
    // counts as no journal.
    UniqueFd fd(::open(journal_path(root).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or a read error ends the loop, and whatever was read so far is parsed as it
        // is.
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
        // Checked after each chunk, so at most 64 KiB plus one buffer is ever held before giving
        // up.
        if (text.size() > max_journal_bytes)
            return std::nullopt;
    }
    return parse_journal(text);
}

void remove_journal(const fs::path& root)
{
    // A temporary left by an interrupted write_journal is removed as well; the folder is synced
    // only when a journal was actually removed.
    auto path = journal_path(root);
    ::unlink((path.string() + ".tmp").c_str());
    if (::unlink(path.c_str()) == 0)
        sync_folder(root);
}

InstallLock::InstallLock(fs::path path, UniqueFd fd)
    : m_path(std::move(path))
    , m_fd(std::move(fd))
{
}

// The body runs before the members are destroyed, so the file is unlinked while m_fd still holds
// the flock; a taker that opened the old file then finds another inode at the name and tries
// again.
InstallLock::~InstallLock()
{
    if (m_fd.valid())
        ::unlink(m_path.c_str());
}

tl::expected<InstallLock, std::pair<InstallLock::Refusal, std::string>> InstallLock::take(const fs::path& root)
{
    auto path = lock_path(root);
    // A holder unlinks the file before it lets go: a lock taken on a file that has since left the name
    // excludes nobody, so take it again on the file now there.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_CREAT lets the first taker create the file, and O_NOFOLLOW refuses a symbolic link
        // placed at the lock name.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.valid()) {
            int error = errno;
            return tl::unexpected(std::pair(Refusal::Failed,
                install_write_failure(error, "打开安装锁失败：" + vorn::os_error_text(error)).value()));
        }
        // LOCK_NB turns a held lock into an immediate Busy refusal instead of a wait; any other
        // flock error is a Failed refusal.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return tl::unexpected(std::pair(Refusal::Busy, std::string(install_busy_text)));
            int error = errno;
            return tl::unexpected(std::pair(Refusal::Failed, "取得安装锁失败：" + vorn::os_error_text(error)));
        }
        struct stat held { }, named { };
        // The lock counts only if the locked descriptor and the name still refer to the same
        // device and inode; a stat failure, as when the name was just unlinked, also leads to
        // another attempt.
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            return InstallLock(path, std::move(fd));
    }
    // Losing the name on all eight attempts is reported as Busy.
    return tl::unexpected(std::pair(Refusal::Busy, std::string(install_busy_text)));
}

} // namespace framework::updater
