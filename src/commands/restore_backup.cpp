/*
 * Checks that a page-supplied path is a backup inside the data directory's backups folder. It then
 * runs the database restore on the blocking pool and waits for its outcome.
 */
#include "commands/restore_backup.hpp"

#include <system_error>

#include "commands/blocking.hpp"
#include "commands/path_within_dir.hpp"
#include "commands/restore_database.hpp"
#include "core/core_process.hpp"
#include "framework/paths.hpp"

namespace vorn_lib::commands {

vorn::Result<std::filesystem::path> restorable_backup(const std::string& path, const std::filesystem::path& data_dir)
{
    // Containment is checked first, so a path outside backups is refused before its type is
    // tested. Every refusal gives the same "permission_denied" text.
    if (!path_within_dir(path, data_dir / "backups"))
        return vorn::make_error("permission_denied");
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return vorn::make_error("permission_denied");
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return vorn::make_error("permission_denied");
    return canonical;
}

vorn::Result<vorn::json> restore_backup_command(const std::string& path, std::shared_ptr<core::CoreProcess> core)
{
    auto data_dir = VORN_TRY(framework::app_data_dir("app.vorn"));
    auto backup = VORN_TRY(restorable_backup(path, data_dir));
    auto outcome = VORN_TRY(run_blocking<vorn::Result<vorn::json>>(
        [data_dir, backup, core = std::move(core)] { return restore_database(data_dir, backup, *core); }));
    return outcome;
}

} // namespace vorn_lib::commands
