/*
 * Stores update packages in a per-application cache directory and keeps it clean. A package is
 * written under a temporary name that carries the process id, and commit renames it to its final
 * name, so the final name holds a whole file or nothing. Packages are read back through a
 * read-only memory mapping. Pruning deletes every regular file except one chosen package. The
 * start-up sweep deletes leftover temporaries and the package of the version now running.
 */
#include "update/update_cache.hpp"

#include <string>
#include <system_error>

#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/paths.hpp"
#include "util/io_error.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace vorn_lib::update {
namespace {

    namespace fs = std::filesystem;

    bool allowed_in_name(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
    }

    bool is_regular_file_following_links(const fs::path& path)
    {
        std::error_code error;
        return fs::is_regular_file(path, error);
    }

    void remove_ignoring_failure(const fs::path& path)
    {
        std::error_code error;
        fs::remove(path, error);
    }

} // namespace

// With no application cache directory the path falls back to the system temp directory, and to
// /tmp when even that lookup fails.
fs::path update_cache_dir_for(std::string_view identifier)
{
    if (auto cache = framework::app_cache_dir(identifier))
        return *cache / "updates";
    std::error_code error;
    auto temp = fs::temp_directory_path(error);
    if (error)
        temp = "/tmp";
    return temp / "vorn" / "updates";
}

fs::path update_cache_dir(framework::AppHandle& app) { return update_cache_dir_for(app.info().identifier); }

fs::path update_package_name(const fs::path& directory, std::string_view version)
{
    std::string safe;
    // Walks the version one UTF-8 sequence at a time, keeping only single-byte allowed characters;
    // "1.0+rc 1" becomes "vorn-1.0_rc_1.pkg", and a multi-byte sequence adds a single '_'.
    for (size_t at = 0; at < version.size();) {
        size_t length = vorn::utf8_sequence_length(version.substr(at));
        if (length == 1 && allowed_in_name(static_cast<unsigned char>(version[at])))
            safe += version[at];
        else
            safe += '_';
        // A reported length of zero still advances one byte, so the loop always ends.
        at += length ? length : 1;
    }
    return directory / ("vorn-" + safe + ".pkg");
}

CacheWriter::CacheWriter(fs::path package, fs::path temporary, int fd)
    : m_package(std::move(package))
    , m_temporary(std::move(temporary))
    , m_fd(fd)
{
}

// The moved-from writer is left committed and without a descriptor, so its destructor neither
// closes nor deletes what this one now owns.
CacheWriter::CacheWriter(CacheWriter&& other) noexcept
    : m_package(std::move(other.m_package))
    , m_temporary(std::move(other.m_temporary))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_committed(std::exchange(other.m_committed, true))
{
}

CacheWriter::~CacheWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        remove_ignoring_failure(m_temporary);
}

vorn::Result<CacheWriter> CacheWriter::open(const fs::path& package)
{
    std::error_code error;
    fs::create_directories(package.parent_path(), error);
    if (error)
        return vorn::make_error("创建更新缓存目录失败：" + vorn::os_error_text(error.value()));
    auto temporary = package;
    // replace_extension swaps the trailing ".pkg", so process 4321 writes "vorn-1.2.pkg" as
    // "vorn-1.2.tmp.4321"; the ".tmp." part is what the start-up sweep looks for.
    temporary.replace_extension("tmp." + std::to_string(::getpid()));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return vorn::make_error("写入更新缓存失败：" + vorn::os_error_text(errno));
    return CacheWriter(package, temporary, fd);
}

vorn::Result<void> CacheWriter::write(std::string_view bytes)
{
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // Loops over short writes and retries on EINTR; a return of zero is reported as EIO
        // instead of being retried forever.
        ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return vorn::make_error("写入更新缓存失败：" + vorn::os_error_text(written < 0 ? errno : EIO));
        data += written;
        left -= size_t(written);
    }
    return {};
}

vorn::Result<void> CacheWriter::finish()
{
    // The descriptor is cleared before closing, so a failed close is not tried again by the
    // destructor and a second call reports success.
    int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0)
        return vorn::make_error("写入更新缓存失败：" + vorn::os_error_text(errno));
    return {};
}

vorn::Result<void> CacheWriter::commit()
{
    VORN_TRY_VOID(finish());
    // The temporary sits in the package's own directory, so one rename replaces any existing
    // package; when it fails m_committed stays false and the destructor deletes the temporary.
    if (::rename(m_temporary.c_str(), m_package.c_str()) != 0)
        return vorn::make_error("保存更新缓存失败：" + vorn::os_error_text(errno));
    m_committed = true;
    return {};
}

vorn::Result<void> write_update_cache(const fs::path& package, std::string_view bytes)
{
    auto writer = VORN_TRY(CacheWriter::open(package));
    VORN_TRY_VOID(writer.write(bytes));
    return writer.commit();
}

MappedPackage::MappedPackage(void* data, size_t size)
    : m_data(data)
    , m_size(size)
{
}

MappedPackage::MappedPackage(MappedPackage&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedPackage::~MappedPackage()
{
    if (m_data)
        ::munmap(m_data, m_size);
}

std::optional<MappedPackage> read_update_package(const fs::path& package)
{
    vorn::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info { };
    // fstat on the opened descriptor checks the same file that is then mapped.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // An empty file gets an empty result without calling mmap, which rejects a length of zero.
    if (info.st_size == 0)
        return MappedPackage(nullptr, 0);
    void* data = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED)
        return std::nullopt;
    return MappedPackage(data, size_t(info.st_size));
}

void prune_update_cache(const fs::path& directory, const std::optional<fs::path>& keep)
{
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error)
        return;
    // A failure while advancing ends the pass quietly; files already removed stay removed.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return;
        // Paths are rebuilt from `directory` and the entry's name so they are spelled like a
        // `keep` made by update_package_name; a link to a regular file is removed as a link, and
        // directories stay.
        auto path = directory / it->path().filename();
        if (keep && (path == *keep || path.native() == keep->native()))
            continue;
        if (is_regular_file_following_links(path))
            remove_ignoring_failure(path);
    }
}

void sweep_update_cache(const fs::path& directory, const fs::path& running_package)
{
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error)
        return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return;
        auto path = directory / it->path().filename();
        auto name = path.filename().native();
        // A name counts as a leftover only when it is valid UTF-8 and contains ".tmp.", whatever
        // process id follows.
        bool leftover = vorn::is_valid_utf8(name) && name.find(".tmp.") != std::string::npos;
        if ((leftover || path == running_package) && is_regular_file_following_links(path))
            remove_ignoring_failure(path);
    }
}

void sweep_update_cache_at_startup(framework::AppHandle& app)
{
    auto directory = update_cache_dir(app);
    // The running version's package was already installed, so it goes with the temporaries;
    // packages of other versions are kept.
    sweep_update_cache(directory, update_package_name(directory, app.info().version));
}

} // namespace vorn_lib::update
