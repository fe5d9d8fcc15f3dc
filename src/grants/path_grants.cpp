#include "grants/path_grants.hpp"

#include "commands/blocking.hpp"
#include "core/core_process.hpp"
#include "framework/runtime.hpp"
#include "grants/allowed.hpp"

namespace vorn_lib {
namespace {

void register_and_wait(std::shared_ptr<core::CoreProcess> core, std::vector<std::string> paths)
{
    // The outcome, an answer of any kind or a failed job, is dropped on purpose: the Core tells the page
    // itself when it refuses a path that never reached it.
    (void)commands::run_blocking<bool>([core = std::move(core), paths = std::move(paths)]() mutable {
        register_paths_blocking(std::move(core), std::move(paths));
        return true;
    });
}

} // namespace

void register_paths_blocking(std::shared_ptr<core::CoreProcess> core, std::vector<std::string> paths)
{
    vorn::json params = { { "paths", std::move(paths) } };
    (void)core->call("system.registerPaths", std::move(params), register_paths_timeout);
}

void allow_and_register_paths(const std::vector<std::string>& paths, framework::AppHandle& app)
{
    if (paths.empty())
        return;
    if (auto allowed = app.try_state<Allowed>())
        allowed->insert_all(paths);
    auto core = app.try_state<core::CoreProcess>();
    if (!core)
        return;
    register_and_wait(std::move(core), paths);
}

void register_dropped_paths(std::shared_ptr<framework::AppHandle> app, std::vector<std::string> paths)
{
    // The drop handler granted the texts at the drop itself; granting them again here, a moment later,
    // could bind them to whatever their names lead to by then.
    framework::spawn([app = std::move(app), paths = std::move(paths)] {
        if (paths.empty())
            return;
        if (auto core = app->try_state<core::CoreProcess>())
            register_and_wait(std::move(core), paths);
    });
}

vorn::json confirm_dropped_paths(Allowed& allowed, const std::vector<std::string>& paths,
                                 framework::AppHandle& app)
{
    auto granted = allowed.retain_granted(paths);
    if (granted.empty())
        return { { "ok", true } };
    auto core = app.try_state<core::CoreProcess>();
    if (!core)
        return { { "ok", true } };
    register_and_wait(std::move(core), std::move(granted));
    return { { "ok", true } };
}

} // namespace vorn_lib
