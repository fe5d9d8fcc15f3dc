/*
 * Records the version the Core process reports and derives the version the updater treats as
 * running. check_core_version stores the version from a status reply in the managed CoreVersion.
 * running_version reads it, and if nothing was stored yet it first asks the Core through
 * system.status.
 */
#include "update/core_version_check.hpp"


#include "core/core_process.hpp"
#include "framework/log.hpp"
#include "framework/updater/semver.hpp"

namespace vorn_lib::update {

void check_core_version(framework::AppHandle& app, const vorn::json& status)
{
    // A status that is not an object, or has no string version, is ignored and leaves any earlier
    // value.
    auto found = status.is_object() ? status.find("version") : status.end();
    if (found == status.end() || !found->is_string())
        return;
    auto core = found->get<std::string>();
    // Stored before the comparison, so an equal version is remembered too.
    if (auto state = app.try_state<CoreVersion>())
        state->set(core);
    const auto& shell = app.info().version;
    if (core == shell)
        return;
    framework::logger("vorn_lib::update")
        ->error("界面 {} 和 Core {} 版本不一致，上次更新没有装完；检查更新时会再次提供更新", shell, core);
}

std::string running_version(framework::AppHandle& app)
{
    const auto& shell = app.info().version;
    auto state = app.try_state<CoreVersion>();
    if (!state)
        return shell;
    auto core = state->reported();
    if (!core) {
        if (auto process = app.try_state<core::CoreProcess>()) {
            // A blocking call of up to five seconds; an answer without "result" leaves the version
            // unreported, and the shell's version is returned.
            auto answer = process->call("system.status", vorn::json::object(), std::chrono::seconds(5));
            if (auto result = answer.find("result"); result != answer.end())
                check_core_version(app, *result);
            core = state->reported();
        }
    }
    if (!core || *core == shell)
        return shell;
    auto parsed_core = framework::updater::parse_version(*core);
    auto parsed_shell = framework::updater::parse_version(shell);
    // The Core's version wins only when both parse and it is older: shell 1.3.0 with Core 1.2.0
    // gives 1.2.0, while a Core version that does not parse gives the shell's.
    if (parsed_core && parsed_shell && framework::updater::compare_versions(*parsed_core, *parsed_shell) < 0)
        return *core;
    return shell;
}

} // namespace vorn_lib::update
