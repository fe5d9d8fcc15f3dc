#pragma once

#include <filesystem>

namespace vorn_lib::commands {

// Whether the path, canonicalised, lies inside the canonicalised directory (the directory itself
// included). Compares components, not texts; any failure to canonicalise gives false.
bool path_within_dir(const std::filesystem::path& path, const std::filesystem::path& dir);

} // namespace vorn_lib::commands
