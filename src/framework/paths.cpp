/*
 * Resolves the per-user data and cache folders from the XDG environment variables with a fallback
 * below HOME, and finds the running executable's folder and the resource folder beside it.
 * app_data_dir and app_cache_dir build on user_data_dir and user_cache_dir, passing their errors
 * on unchanged.
 */
#include "framework/paths.hpp"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace framework {
namespace {

// A variable is used only when it is set and absolute (starts with '/'); a relative or empty value
// falls back to HOME, e.g. HOME=/home/u gives /home/u/.local/share. An unset or empty HOME is an
// error.
vorn::Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_below_home)
{
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return vorn::make_error("找不到用户目录");
    return std::filesystem::path(home) / fallback_below_home;
}

} // namespace

vorn::Result<std::filesystem::path> user_data_dir()
{
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

vorn::Result<std::filesystem::path> user_cache_dir()
{
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}

vorn::Result<std::filesystem::path> app_data_dir(std::string_view identifier)
{
    // VORN_TRY returns the error to the caller when no base folder could be found.
    auto base = VORN_TRY(user_data_dir());
    return base / identifier;
}

vorn::Result<std::filesystem::path> app_cache_dir(std::string_view identifier)
{
    auto base = VORN_TRY(user_cache_dir());
    return base / identifier;
}

std::filesystem::path executable_dir()
{
    std::error_code error;
    // Reads the Linux /proc link to the running binary; when that fails the current directory is
    // used, and an empty path if that also fails.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::filesystem::current_path(error);
    return self.parent_path();
}

std::filesystem::path resource_dir()
{
    auto dir = executable_dir();
    std::error_code error;
    // For an executable in <prefix>/bin this checks <prefix>/share/vorn.
    auto shared = dir.parent_path() / "share" / "vorn";
    if (std::filesystem::is_directory(shared, error))
        return shared;
    return dir;
}

} // namespace framework
