#pragma once

#include <filesystem>

namespace vorn_lib {

// The prefix of an installed copy, started as <prefix>/bin/vorn; empty for anything else, a build folder
// included (it has the same shape but is no installation).
std::filesystem::path installed_prefix(const std::filesystem::path& executable);
// The same for the running executable.
std::filesystem::path installed_prefix();

} // namespace vorn_lib
