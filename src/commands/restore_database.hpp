#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::core {
class CoreProcess;
}

namespace vorn_lib::commands {

// The file operations of a restore. The real ones unless a test injects a failure at one step.
struct RestoreFileOps {
    // Copies the backup to the temporary file (replacing one of that name) and flushes it.
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> copy;
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Removes one file; an absent file is no error.
    std::function<std::error_code(const std::filesystem::path& path)> remove;
};

RestoreFileOps real_restore_file_ops();

using MovedFiles = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// Renames each moved-aside file back, last moved first, going on after a failure: (false, message)
// when all went back, else (true, "<message>；且回滚旧库附属文件失败：<path (error)>；...").
std::pair<bool, std::string> rollback_moved_files(const MovedFiles& moved, const std::string& message,
                                                  const RestoreFileOps& ops);

// Puts the backup file in place of <data_dir>/app.db: a check that the Core could open it (nothing
// changes when it could not), a "before_restore" backup through the running Core, then, under the
// supervisor's operation lock, stop, copy beside app.db, move the write-ahead-log companions aside,
// rename over app.db, clear the marker, start again. A failure before the new file is in place puts
// everything back and restarts the Core; one that cannot be put right blocks the Core.
// Blocking; two restores never overlap. {"ok":true} or the error text.
vorn::Result<vorn::json> restore_database(const std::filesystem::path& data_dir, const std::filesystem::path& backup,
                                          core::CoreProcess& core,
                                          const RestoreFileOps& ops = real_restore_file_ops());

// The stamp the next restore of this process will use ("<pid>.<n>"); for tests.
std::string next_restore_stamp();

} // namespace vorn_lib::commands
