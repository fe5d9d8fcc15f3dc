#include "framework/updater/tree_install.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "framework/updater/install_failure.hpp"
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

    // A write into the tree that failed: a full disk or a folder without write permission gets the
    // learner's text, anything else the unpacker's own.
    vorn::Error write_failure(archive* writer)
    {
        return install_write_failure(archive_errno(writer), "解包更新包失败：" + archive_text(writer));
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

} // namespace

vorn::Result<void> unpack_tar_gz(std::string_view package, const fs::path& requested_destination)
{
    std::error_code error;
    fs::create_directories(requested_destination, error);
    if (error)
        return install_write_failure(error.value(), "创建解包目录失败：" + vorn::os_error_text(error.value()));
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
            return write_failure(writer.get());
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return write_failure(writer.get());
        if (status != ARCHIVE_EOF)
            return vorn::make_error("解包更新包失败：" + archive_text(reader.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return write_failure(writer.get());
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return write_failure(writer.get());
    return check_links(destination);
}

} // namespace framework::updater
