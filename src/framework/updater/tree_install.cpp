#include "framework/updater/tree_install.hpp"
#include "util/unique_fd.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/log.hpp"
#include "util/io_error.hpp"

namespace framework::updater {
namespace {

    namespace fs = std::filesystem;

    struct ArchiveReadDeleter {
        void operator()(archive* handle) const { archive_read_free(handle); }
    };
    struct ArchiveWriteDeleter {
        void operator()(archive* handle) const { archive_write_free(handle); }
    };
    using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;
    using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteDeleter>;

    using vorn::UniqueFd;

    // Far beyond any real package (a few dozen entries, a few levels deep, a few hundred MB), so a
    // package past them is refused before it fills the disk or keeps the application stopped for long.
    constexpr size_t max_package_entries = 10'000;
    constexpr size_t max_package_depth = 32;
    constexpr uint64_t max_unpacked_bytes = uint64_t(4) << 30;

    // A relative path inside the tree: no root, no "..", no empty result.
    bool is_safe_relative(const fs::path& path)
    {
        if (path.empty() || path.is_absolute() || path.has_root_name())
            return false;
        for (const auto& part : path)
            if (part == "..")
                return false;
        return true;
    }

    std::string archive_text(archive* handle)
    {
        const char* text = archive_error_string(handle);
        return text ? text : "未知错误";
    }

    // A link is safe when its target, followed from the link's folder through the tree as unpacked so
    // far, never climbs above the tree's root and never passes through another link (whose own target
    // could make a lexically harmless path lead anywhere).
    bool link_target_safe(const fs::path& tree, const fs::path& link, const fs::path& target)
    {
        if (target.empty() || target.is_absolute() || target.has_root_name())
            return false;
        fs::path walked = tree;
        size_t depth = 0;
        for (const auto& part : link.parent_path())
            if (part != "." && !part.empty()) {
                walked /= part;
                ++depth;
            }
        for (const auto& part : target) {
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (depth == 0)
                    return false;
                walked = walked.parent_path();
                --depth;
                continue;
            }
            walked /= part;
            ++depth;
            struct stat info { };
            if (::lstat(walked.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                return false;
        }
        return true;
    }

    // Checks every link of the unpacked tree again, now that all of them exist: a link checked while
    // a later one was still missing might lead through it.
    vorn::Result<void> check_links(const fs::path& tree)
    {
        std::error_code error;
        fs::recursive_directory_iterator it(tree, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_symlink(error))
                continue;
            auto relative = it->path().lexically_relative(tree);
            auto target = fs::read_symlink(it->path(), error);
            if (error || !link_target_safe(tree, relative, target))
                return vorn::make_error("更新包里有越界链接：" + relative.string());
        }
        if (error)
            return vorn::make_error("读取解包目录失败：" + vorn::os_error_text(error.value()));
        return {};
    }

    std::vector<std::string> entries_of(const TreeLayout& layout)
    {
        std::vector<std::string> entries = layout.directories;
        entries.insert(entries.end(), layout.optional_directories.begin(), layout.optional_directories.end());
        // The executables go last: until they are exchanged the old ones still start.
        entries.insert(entries.end(), layout.executables.begin(), layout.executables.end());
        return entries;
    }

    bool is_directory_no_follow(const fs::path& path)
    {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    bool exists_no_follow(const fs::path& path)
    {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0;
    }

    vorn::Result<void> check_layout(const fs::path& root, const TreeLayout& layout)
    {
        for (const auto& name : layout.executables) {
            struct stat info { };
            auto path = root / name;
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
                return vorn::make_error("更新包缺少可执行文件：" + name);
        }
        for (const auto& name : layout.directories)
            if (!is_directory_no_follow(root / name))
                return vorn::make_error("更新包缺少目录：" + name);
        for (const auto& name : layout.optional_directories)
            if (exists_no_follow(root / name) && !is_directory_no_follow(root / name))
                return vorn::make_error("更新包缺少目录：" + name);
        return {};
    }

    // The package may hold the layout's entries and the folders leading to them, nothing else: the
    // install would have nowhere to put anything more without touching what is not the application's.
    vorn::Result<void> check_package_scope(
        const fs::path& staged, const fs::path& folder, const std::vector<std::string>& entries)
    {
        std::error_code error;
        fs::directory_iterator it(staged / folder, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            auto relative = (folder / it->path().filename()).lexically_normal();
            auto text = relative.generic_string();
            bool is_entry = false;
            bool leads_to_entry = false;
            for (const auto& entry : entries) {
                is_entry = is_entry || entry == text;
                leads_to_entry = leads_to_entry || entry.starts_with(text + "/");
            }
            if (is_entry)
                continue;
            if (!leads_to_entry || !is_directory_no_follow(it->path()))
                return vorn::make_error("更新包里有安装范围以外的内容：" + text);
            VORN_TRY_VOID(check_package_scope(staged, relative, entries));
        }
        if (error)
            return vorn::make_error("读取解包目录失败：" + vorn::os_error_text(error.value()));
        return {};
    }

    void sync_directory(const fs::path& directory)
    {
        UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() >= 0)
            ::fsync(fd.get());
    }

    // One entry put in place, and how to put the old one back.
    struct Placed {
        enum class How { Exchanged, MovedAside, Added };
        How how;
        fs::path installed; // the entry under the prefix
        fs::path staged; // where the new entry came from; after an exchange, the old entry
        fs::path aside; // the old entry, when it was moved aside instead of exchanged
    };

    bool rename_back(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

    bool undo(const Placed& placed)
    {
        switch (placed.how) {
        case Placed::How::Exchanged:
            return ::renameat2(AT_FDCWD, placed.staged.c_str(), AT_FDCWD, placed.installed.c_str(), RENAME_EXCHANGE)
                == 0;
        case Placed::How::MovedAside:
            return rename_back(placed.installed, placed.staged) && rename_back(placed.aside, placed.installed);
        case Placed::How::Added:
            return rename_back(placed.installed, placed.staged);
        }
        return false;
    }

    vorn::Result<Placed> place_entry(const fs::path& installed, const fs::path& staged, const std::string& suffix)
    {
        auto failed = [&](int error) {
            return vorn::make_error("替换 " + installed.filename().string() + " 失败：" + vorn::os_error_text(error));
        };
        if (!exists_no_follow(installed)) {
            if (::rename(staged.c_str(), installed.c_str()) != 0)
                return failed(errno);
            return Placed { Placed::How::Added, installed, staged, {} };
        }
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0)
            return Placed { Placed::How::Exchanged, installed, staged, {} };
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return failed(errno);
        // A file system that cannot exchange names: move the old entry aside, then the new one in.
        auto aside = installed.parent_path() / ("." + installed.filename().string() + ".old-" + suffix);
        if (::rename(installed.c_str(), aside.c_str()) != 0)
            return failed(errno);
        if (::rename(staged.c_str(), installed.c_str()) != 0) {
            int saved = errno;
            rename_back(aside, installed);
            return failed(saved);
        }
        return Placed { Placed::How::MovedAside, installed, staged, aside };
    }

    // Creates the missing folders above `path`, outermost first, and lists them so a rollback can take
    // them away again.
    vorn::Result<void> create_parents(const fs::path& path, std::vector<fs::path>& created)
    {
        std::vector<fs::path> missing;
        for (auto parent = path.parent_path(); !exists_no_follow(parent); parent = parent.parent_path())
            missing.push_back(parent);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0755) != 0)
                return vorn::make_error("创建目录失败：" + it->string() + "：" + vorn::os_error_text(errno));
            created.push_back(*it);
        }
        return {};
    }

} // namespace

vorn::Result<void> unpack_tar_gz(std::string_view package, const fs::path& requested_destination)
{
    std::error_code error;
    fs::create_directories(requested_destination, error);
    if (error)
        return vorn::make_error("创建解包目录失败：" + vorn::os_error_text(error.value()));
    // Entries are checked here and written below the resolved folder, so the writer's own symlink
    // check never trips over links in the folder's ancestors.
    auto destination = fs::canonical(requested_destination, error);
    if (error)
        return vorn::make_error("创建解包目录失败：" + vorn::os_error_text(error.value()));

    ArchiveReader reader(archive_read_new());
    ArchiveWriter writer(archive_write_disk_new());
    if (!reader || !writer)
        return vorn::make_error("解包更新包失败：内存不足");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS
            | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return vorn::make_error("解包更新包失败：" + archive_text(reader.get()));

    size_t entries = 0;
    uint64_t unpacked_bytes = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return vorn::make_error("解包更新包失败：" + archive_text(reader.get()));
        if (++entries > max_package_entries)
            return vorn::make_error("更新包里的条目太多（超过 " + std::to_string(max_package_entries) + " 个）");
        const char* raw_name = archive_entry_pathname(entry);
        fs::path name = fs::path(raw_name ? raw_name : "").lexically_normal();
        if (name == ".")
            continue;
        if (!is_safe_relative(name))
            return vorn::make_error("更新包里有越界路径：" + std::string(raw_name ? raw_name : ""));
        if (size_t(std::distance(name.begin(), name.end())) > max_package_depth)
            return vorn::make_error("更新包里的目录层次太深（超过 " + std::to_string(max_package_depth) + " 层）");
        unpacked_bytes += uint64_t(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (unpacked_bytes > max_unpacked_bytes)
            return vorn::make_error("更新包解开后太大（超过 " + std::to_string(max_unpacked_bytes >> 30) + " GiB）");
        auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
            return vorn::make_error("更新包里有不支持的条目：" + name.string());
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_target_safe(destination, name, target))
                return vorn::make_error("更新包里有越界链接：" + name.string());
        }
        // Owner bits only from the package: no set-id bits, no group or world write.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        auto full = (destination / name).string();
        archive_entry_set_pathname(entry, full.c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return vorn::make_error("解包更新包失败：" + archive_text(writer.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return vorn::make_error("解包更新包失败：" + archive_text(writer.get()));
        if (status != ARCHIVE_EOF)
            return vorn::make_error("解包更新包失败：" + archive_text(reader.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return vorn::make_error("解包更新包失败：" + archive_text(writer.get()));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return vorn::make_error("解包更新包失败：" + archive_text(writer.get()));
    return check_links(destination);
}

vorn::Result<void> install_tree(const fs::path& install_root, std::string_view package, const TreeLayout& layout,
    const InstallStepHook& before_step)
{
    auto log = framework::logger("framework::updater");
    fs::path root = install_root.lexically_normal();
    if (root.filename().empty())
        root = root.parent_path();
    std::error_code error;
    if (!fs::is_directory(root, error))
        return vorn::make_error("安装目录不存在：" + root.string());

    // Unpacked inside the prefix, so every entry can be renamed into place on the same file system.
    auto suffix = std::to_string(::getpid());
    auto staged = root / (".vorn-update-" + suffix);
    fs::remove_all(staged, error);

    std::vector<Placed> placed;
    std::vector<fs::path> created;
    auto step = [&](std::string_view name) { return before_step ? before_step(name) : vorn::Result<void>(); };
    auto result = [&]() -> vorn::Result<void> {
        VORN_TRY_VOID(unpack_tar_gz(package, staged));
        VORN_TRY_VOID(check_layout(staged, layout));
        auto entries = entries_of(layout);
        VORN_TRY_VOID(check_package_scope(staged, {}, entries));
        // The new entries must be on disk before their names are.
        UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() >= 0)
            ::syncfs(fd.get());
        for (const auto& entry : entries) {
            if (!exists_no_follow(staged / entry))
                continue;
            VORN_TRY_VOID(step(entry));
            VORN_TRY_VOID(create_parents(root / entry, created));
            placed.push_back(VORN_TRY(place_entry(root / entry, staged / entry, suffix)));
        }
        return step("commit");
    }();

    if (!result) {
        bool restored = true;
        for (auto it = placed.rbegin(); it != placed.rend(); ++it)
            if (!undo(*it)) {
                restored = false;
                log->error("没能放回旧版本的 {}：{}", it->installed.string(), vorn::os_error_text(errno));
            }
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            ::rmdir(it->c_str());
        if (restored)
            fs::remove_all(staged, error);
        else
            log->error("旧版本的其余部分留在 {}", staged.string());
        return result;
    }

    for (const auto& entry : placed) {
        sync_directory(entry.installed.parent_path());
        if (!entry.aside.empty())
            fs::remove_all(entry.aside, error);
    }
    // The staging folder now holds the old entries.
    fs::remove_all(staged, error);
    if (error)
        log->warn("旧版本没删干净：{}", vorn::os_error_text(error.value()));
    return {};
}

} // namespace framework::updater
