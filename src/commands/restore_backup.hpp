#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::core {
class CoreProcess;
}

namespace vorn_lib::commands {

// The backup file a page may restore: a regular file (links followed) whose canonical path lies in
// <data_dir>/backups. Its canonical path, or "permission_denied".
vorn::Result<std::filesystem::path> restorable_backup(const std::string& path, const std::filesystem::path& data_dir);

// The body of restore_backup: checks the path, then runs the restore on the blocking pool and waits.
vorn::Result<vorn::json> restore_backup_command(const std::string& path, std::shared_ptr<core::CoreProcess> core);

} // namespace vorn_lib::commands
