#include "framework/updater/tree_install.hpp"
#include "util/unique_fd.hpp"

#include <memory>
#include <set>
#include <system_error>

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

    // A symbolic link stays in the tree when its target, resolved from the link's folder, does.
    bool link_stays_inside(const fs::path& entry, const fs::path& target)
    {
        if (target.empty() || target.is_absolute())
            return false;
        int depth = 0;
        for (const auto& part : entry.parent_path())
            if (part != ".")
                ++depth;
        for (const auto& part : target) {
            if (part == "..")
                --depth;
            else if (part != "." && !part.empty())
                ++depth;
            if (depth < 0)
                return false;
        }
        return true;
    }

    std::string archive_text(archive* handle)
    {
        const char* text = archive_error_string(handle);
        return text ? text : "未知错误";
    }

    vorn::Result<void> check_layout(const fs::path& root, const TreeLayout& layout)
    {
        for (const auto& name : layout.executables) {
            struct stat info { };
            auto path = root / name;
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
                return vorn::make_error("更新包缺少可执行文件：" + name);
        }
        for (const auto& name : layout.directories) {
            struct stat info { };
            if (::lstat((root / name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return vorn::make_error("更新包缺少目录：" + name);
        }
        return {};
    }

    // Every entry of the installed root must come back with the package, or the swap would drop it.
    vorn::Result<void> check_root_is_replaceable(const fs::path& root, const fs::path& staged)
    {
        std::error_code error;
        fs::directory_iterator it(root, error);
        if (error)
            return vorn::make_error("读取安装目录失败：" + vorn::os_error_text(error.value()));
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                return vorn::make_error("读取安装目录失败：" + vorn::os_error_text(error.value()));
            auto name = it->path().filename();
            if (!fs::exists(fs::symlink_status(staged / name)))
                return vorn::make_error("安装目录里有更新包以外的内容（" + name.string() + "），无法原位更新");
        }
        return {};
    }

    void sync_directory(const fs::path& directory)
    {
        UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() >= 0)
            ::fsync(fd.get());
    }

    // Puts `staged` at `root` and the old tree at `retired`.
    vorn::Result<void> swap_into_place(const fs::path& root, const fs::path& staged, const fs::path& retired)
    {
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
            // The old tree now has the staging name; move it out of the way of the next attempt.
            if (::rename(staged.c_str(), retired.c_str()) != 0) {
                std::error_code ignored;
                fs::remove_all(staged, ignored);
            }
            return {};
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EXDEV)
            return vorn::make_error("替换安装目录失败：" + vorn::os_error_text(errno));
        if (::rename(root.c_str(), retired.c_str()) != 0)
            return vorn::make_error("替换安装目录失败：" + vorn::os_error_text(errno));
        if (::rename(staged.c_str(), root.c_str()) != 0) {
            int saved = errno;
            if (::rename(retired.c_str(), root.c_str()) != 0)
                framework::logger("framework::updater")->error("旧版本目录没能放回原处：{}", retired.string());
            return vorn::make_error("替换安装目录失败：" + vorn::os_error_text(saved));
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

    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return vorn::make_error("解包更新包失败：" + archive_text(reader.get()));
        const char* raw_name = archive_entry_pathname(entry);
        fs::path name = fs::path(raw_name ? raw_name : "").lexically_normal();
        if (name == ".")
            continue;
        if (!is_safe_relative(name))
            return vorn::make_error("更新包里有越界路径：" + std::string(raw_name ? raw_name : ""));
        auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
            return vorn::make_error("更新包里有不支持的条目：" + name.string());
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target))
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
    return {};
}

vorn::Result<void> install_tree(const fs::path& install_root, std::string_view package, const TreeLayout& layout)
{
    auto log = framework::logger("framework::updater");
    fs::path root = install_root.lexically_normal();
    if (root.filename().empty())
        root = root.parent_path();
    std::error_code error;
    if (!fs::is_directory(root, error))
        return vorn::make_error("安装目录不存在：" + root.string());

    auto suffix = std::to_string(::getpid());
    auto staged = root.parent_path() / ("." + root.filename().string() + ".update-" + suffix);
    auto retired = root.parent_path() / ("." + root.filename().string() + ".old-" + suffix);
    fs::remove_all(staged, error);
    fs::remove_all(retired, error);

    auto result = [&]() -> vorn::Result<void> {
        VORN_TRY_VOID(unpack_tar_gz(package, staged));
        VORN_TRY_VOID(check_layout(staged, layout));
        VORN_TRY_VOID(check_root_is_replaceable(root, staged));
        // The new tree must be on disk before its name is.
        UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() >= 0)
            ::syncfs(fd.get());
        return swap_into_place(root, staged, retired);
    }();
    if (!result) {
        fs::remove_all(staged, error);
        return result;
    }
    sync_directory(root.parent_path());
    fs::remove_all(retired, error);
    if (error)
        log->warn("旧版本目录没删掉：{}", vorn::os_error_text(error.value()));
    return {};
}

} // namespace framework::updater
