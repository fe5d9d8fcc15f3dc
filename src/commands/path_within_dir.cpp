#include "commands/path_within_dir.hpp"

#include <algorithm>
#include <system_error>

namespace vorn_lib::commands {

bool path_within_dir(const std::filesystem::path& path, const std::filesystem::path& dir)
{
    std::error_code error;
    auto canonical_dir = std::filesystem::canonical(dir, error);
    if (error)
        return false;
    auto canonical_path = std::filesystem::canonical(path, error);
    if (error)
        return false;
    // Compares component by component. With dir /a/b, the path /a/b/c matches all of dir and gives
    // true. The path /a/bc fails at "bc", even though its text starts with "/a/b".
    auto [dir_end, path_end] =
        std::mismatch(canonical_dir.begin(), canonical_dir.end(), canonical_path.begin(), canonical_path.end());
    return dir_end == canonical_dir.end();
}

} // namespace vorn_lib::commands
