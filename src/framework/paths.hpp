#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace framework {

// $XDG_DATA_HOME (default ~/.local/share) joined with the identifier.
vorn::Result<std::filesystem::path> app_data_dir(std::string_view identifier);
// $XDG_CACHE_HOME (default ~/.cache) joined with the identifier.
vorn::Result<std::filesystem::path> app_cache_dir(std::string_view identifier);
// The user's data directory ($XDG_DATA_HOME or ~/.local/share) without the identifier.
vorn::Result<std::filesystem::path> user_data_dir();
// The user's cache directory ($XDG_CACHE_HOME or ~/.cache).
vorn::Result<std::filesystem::path> user_cache_dir();
// The folder of the running executable.
std::filesystem::path executable_dir();
// ../share/vorn beside the executable's folder when it exists, else the executable's folder.
std::filesystem::path resource_dir();

} // namespace framework
