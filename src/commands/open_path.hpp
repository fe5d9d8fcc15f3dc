#pragma once

#include <filesystem>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib {
class Allowed;
}

namespace vorn_lib::commands {

// Which path open_path may reveal: the database file (A), anything in the backups folder (B), or the
// exact text of a picked or dropped path (C). All three are evaluated. The canonical path to reveal,
// "permission_denied", or the system's text when a granted path cannot be resolved.
vorn::Result<std::filesystem::path> open_path_target(const std::string& path,
                                                     const vorn::Result<std::filesystem::path>& data_dir,
                                                     const Allowed& allowed);

// The body: resolves the target and reveals it in the file manager; {"ok":true}.
vorn::Result<vorn::json> open_path(const std::string& path, const Allowed& allowed);

} // namespace vorn_lib::commands
