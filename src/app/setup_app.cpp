/*
 * Runs the start-up hook that prepares the Core process. It points the key store at the data
 * directory and registers a CoreProcess as shared state. It then applies the WAL marker rule,
 * which either blocks the Core with the marker error or lets it be spawned under its operation
 * lock. Failures are logged and sent to the pages as core.error events rather than stopping setup.
 * A background task then pings the Core for the version check before the further set-up steps run.
 */
#include "app/setup_app.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/app_config.hpp"
#include "app_events/further_setup.hpp"
#include "core/core_process.hpp"
#include "framework/log.hpp"
#include "framework/paths.hpp"
#include "framework/runtime.hpp"
#include "keys/key_store.hpp"
#include "update/core_version_check.hpp"
#include "util/io_error.hpp"

namespace vorn_lib {
namespace {

// unlink that counts "does not exist" as done.
std::optional<int> remove_file(const std::string& path)
{
    // errno is read straight after unlink fails. ENOENT counts as done, so a missing -shm file is
    // not an error.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return std::nullopt;
    return errno;
}

} // namespace

void emit_core_event(framework::AppHandle& app, const vorn::json& payload)
{
    app.emit("core_event", payload);
}

std::optional<std::string> clear_stale_wal(const std::filesystem::path& data_dir)
{
    std::string marker = (data_dir / "app.db.wal_dirty").string();
    struct stat info;
    // With no marker, the companion files are left untouched; any other stat failure is reported
    // as an error.
    if (::stat(marker.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return fmt::format("检查旧 WAL 恢复标记失败：{}", vorn::os_error_text(errno));
    }
    std::string database = (data_dir / "app.db").string();
    // The -wal and -shm files are removed before the marker, so a failed removal leaves the marker
    // in place and the next start applies the rule again.
    for (const char* suffix : { "-wal", "-shm" }) {
        if (auto error = remove_file(database + suffix))
            return fmt::format("上次恢复备份后清理旧 {} 失败：{}", suffix, vorn::os_error_text(*error));
    }
    if (auto error = remove_file(marker))
        return fmt::format("清除旧 WAL 恢复标记失败：{}", vorn::os_error_text(*error));
    return std::nullopt;
}

void setup_app(framework::AppHandle& app)
{
    const auto& identifier = app_config().identifier;
    if (auto dir = framework::app_data_dir(identifier))
        keys::set_key_directory(*dir);

    auto handle = shared_handle(app);
    auto core = std::make_shared<core::CoreProcess>(handle);
    app.state().manage<core::CoreProcess>(core);

    std::optional<std::string> marker_error;
    if (auto dir = framework::app_data_dir(identifier))
        marker_error = clear_stale_wal(*dir);

    auto log = framework::logger("vorn_lib");
    if (marker_error) {
        log->error("{}", *marker_error);
        // While the marker error stands, the Core is blocked and spawn is never called.
        core->block(*marker_error);
        emit_core_event(app, { { "event", "core.error" }, { "data", { { "message", *marker_error } } } });
    } else {
        vorn::Result<void> started;
        {
            // spawn runs under op_lock, the same lock the CoreProcess hands out for its other
            // operations.
            std::lock_guard lock(core->op_lock());
            started = core->spawn();
        }
        if (!started) {
            log->error("{}", started.error());
            emit_core_event(app, { { "event", "core.error" }, { "data", { { "message", started.error() } } } });
        }
    }

    // Runs off the main thread; handle and core are captured by value so the task keeps them after
    // setup_app returns.
    framework::spawn_blocking([handle, core] { update::check_core_version(*handle, core::core_status_ping(handle, core)); });
    run_further_setup_steps(app);
}

} // namespace vorn_lib
