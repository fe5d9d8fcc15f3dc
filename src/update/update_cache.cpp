#include "update/update_cache.hpp"

#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "framework/paths.hpp"
#include "util/io_error.hpp"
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
    for (size_t at = 0; at < version.size();) {
        size_t length = vorn::utf8_sequence_length(version.substr(at));
        if (length == 1 && allowed_in_name(static_cast<unsigned char>(version[at])))
            safe += version[at];
        else
            safe += '_';
        at += length ? length : 1;
    }
    return directory / ("vorn-" + safe + ".pkg");
}

vorn::Result<void> write_update_cache(const fs::path& package, std::string_view bytes)
{
    std::error_code error;
    fs::create_directories(package.parent_path(), error);
    if (error)
        return vorn::make_error("创建更新缓存目录失败：" + vorn::os_error_text(error.value()));

    auto temporary = package;
    temporary.replace_extension("tmp." + std::to_string(::getpid()));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return vorn::make_error("写入更新缓存失败：" + vorn::os_error_text(errno));
    const char* data = bytes.data();
    size_t left = bytes.size();
    int write_error = 0;
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            write_error = written < 0 ? errno : EIO;
            break;
        }
        data += written;
        left -= size_t(written);
    }
    if (::close(fd) != 0 && write_error == 0)
        write_error = errno;
    if (write_error != 0) {
        remove_ignoring_failure(temporary);
        return vorn::make_error("写入更新缓存失败：" + vorn::os_error_text(write_error));
    }
    if (::rename(temporary.c_str(), package.c_str()) != 0) {
        int rename_error = errno;
        remove_ignoring_failure(temporary);
        return vorn::make_error("保存更新缓存失败：" + vorn::os_error_text(rename_error));
    }
    return {};
}

std::optional<std::string> read_update_package(const fs::path& package)
{
    int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, size_t(got));
    }
    ::close(fd);
    return bytes;
}

void prune_update_cache(const fs::path& directory, const std::optional<fs::path>& keep)
{
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error)
        return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return;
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
        bool leftover = vorn::is_valid_utf8(name) && name.find(".tmp.") != std::string::npos;
        if ((leftover || path == running_package) && is_regular_file_following_links(path))
            remove_ignoring_failure(path);
    }
}

void sweep_update_cache_at_startup(framework::AppHandle& app)
{
    auto directory = update_cache_dir(app);
    sweep_update_cache(directory, update_package_name(directory, app.info().version));
}

} // namespace vorn_lib::update
