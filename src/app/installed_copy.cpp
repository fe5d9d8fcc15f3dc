/*
 * Decides whether the running binary is an installed copy from its path shape, <prefix>/bin/vorn,
 * and rejects a build tree that has a CMakeCache.txt in that prefix.
 */
#include "app/installed_copy.hpp"

#include <system_error>

namespace vorn_lib {

namespace fs = std::filesystem;

fs::path installed_prefix(const fs::path& executable)
{
    if (executable.filename() != "vorn" || executable.parent_path().filename() != "bin")
        return {};
    auto prefix = executable.parent_path().parent_path();
    std::error_code error;
    // fs::exists returns false when the check itself fails, so an unreadable prefix still counts
    // as installed.
    if (fs::exists(prefix / "CMakeCache.txt", error))
        return {};
    return prefix;
}

fs::path installed_prefix()
{
    std::error_code error;
    // If /proc/self/exe cannot be read, the result is empty, as for a non-installed copy.
    auto executable = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : installed_prefix(executable);
}

} // namespace vorn_lib
