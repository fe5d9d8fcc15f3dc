/*
 * Builds the updater's settings for this shell and tells whether the running copy can be replaced
 * in place. The endpoint, key and package name come from the compiled application configuration.
 * Test builds may redirect the endpoint to a loopback server and inject install failures, signals
 * or a missing exchange rename through environment variables; other builds ignore those variables.
 * The install-location checks look at the file system of bin/vorn and at write access to each
 * folder the install renames in.
 */
#include "update/updater_settings.hpp"
#include "app/app_config.hpp"
#include "app/installed_copy.hpp"

#include <cstdlib>
#include <system_error>

#include <csignal>

#include <sys/statvfs.h>
#include <unistd.h>

#include "framework/log.hpp"
#include "framework/updater/http_fetch.hpp"
#include "update/update_test_hooks.hpp"

namespace vorn_lib::update {
namespace {

    namespace fs = std::filesystem;

    bool is_loopback_http(std::string_view url)
    {
        for (std::string_view prefix : { "http://127.0.0.1:", "http://127.0.0.1/",
                 "http://localhost:", "http://localhost/", "http://[::1]:", "http://[::1]/" })
            if (url.starts_with(prefix))
                return true;
        return false;
    }

    std::string endpoint()
    {
        // The override is read only when test hooks are enabled; an unset or empty one selects the
        // compiled endpoint.
        const char* override_url = update_test_hooks_enabled() ? std::getenv("VORN_UPDATE_ENDPOINT_OVERRIDE") : nullptr;
        if (!override_url || !*override_url)
            return vorn_lib::app_config().update_endpoint;
        // A loopback address must also pass update_url_allowed; any other override is logged and
        // ignored.
        if (is_loopback_http(override_url) && framework::updater::update_url_allowed(override_url))
            return override_url;
        framework::logger("vorn_lib::update")->warn("忽略非本机的更新地址覆盖：{}", override_url);
        return vorn_lib::app_config().update_endpoint;
    }

    const char* test_setting(const char* name)
    {
        const char* value = update_test_hooks_enabled() ? std::getenv(name) : nullptr;
        // An empty value counts as unset.
        return value && *value ? value : nullptr;
    }

    // VORN_UPDATE_TEST_FAIL_STEP names the install step (an entry, or "commit") that fails;
    // VORN_UPDATE_TEST_KILL_AT and VORN_UPDATE_TEST_STOP_AT name a point where the shell sends itself
    // SIGKILL or SIGSTOP; VORN_UPDATE_TEST_NO_EXCHANGE acts as a file system without RENAME_EXCHANGE.
    framework::updater::InstallHooks test_hooks()
    {
        framework::updater::InstallHooks hooks;
        if (const char* step = test_setting("VORN_UPDATE_TEST_FAIL_STEP"))
            hooks.before_step = [chosen = std::string(step)](std::string_view current) -> vorn::Result<void> {
                // The failure fires only on an exact match of the step name.
                if (current == chosen)
                    return vorn::make_error("测试安排的安装失败：" + chosen);
                return {};
            };
        const char* kill_at = test_setting("VORN_UPDATE_TEST_KILL_AT");
        const char* stop_at = test_setting("VORN_UPDATE_TEST_STOP_AT");
        if (kill_at || stop_at)
            hooks.reached = [kill_at = std::string(kill_at ? kill_at : ""), stop_at = std::string(stop_at ? stop_at : "")](
                                std::string_view point) {
                if (point == kill_at)
                    ::raise(SIGKILL);
                if (point == stop_at)
                    ::raise(SIGSTOP);
            };
        // Any non-empty value of the variable turns this on.
        hooks.without_exchange = test_setting("VORN_UPDATE_TEST_NO_EXCHANGE") != nullptr;
        return hooks;
    }

    fs::path running_executable()
    {
        std::error_code error;
        auto path = fs::read_symlink("/proc/self/exe", error);
        // The executable's resolved path, or an empty path when /proc/self/exe cannot be read.
        return error ? fs::path() : path;
    }

} // namespace

std::string_view update_target()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

framework::updater::UpdaterConfig compiled_updater_config(std::string current_version)
{
    framework::updater::UpdaterConfig config;
    config.endpoint = endpoint();
    config.pubkey = vorn_lib::app_config().update_pubkey;
    config.current_version = std::move(current_version);
    config.package_name = vorn_lib::app_config().code_name;
    config.target = std::string(update_target());
    // The layout lists what an install replaces under the prefix: two executables, one required
    // and one optional directory.
    config.install_root = installed_prefix(running_executable());
    config.layout.executables = { "bin/vorn", "bin/vorn-core" };
    config.layout.directories = { "share/vorn" };
    config.layout.optional_directories = { "lib/vorn" };
    config.install_hooks = test_hooks();
    config.timeout = std::chrono::seconds(15);
    return config;
}

framework::updater::UpdaterConfig updater_config(framework::AppHandle& app)
{
    // A registered configuration is returned as a copy, so callers may change it, as update_check
    // does with current_version.
    if (auto registered = app.try_state<framework::updater::UpdaterConfig>())
        return *registered;
    return compiled_updater_config(app.info().version);
}

std::optional<std::string> install_location_issue(const fs::path& executable)
{
    struct statvfs info { };
    // An empty path or a failed statvfs reports no issue; only a read-only file system is
    // reported.
    if (executable.empty() || ::statvfs(executable.c_str(), &info) != 0)
        return std::nullopt;
    if (info.f_flag & ST_RDONLY)
        return "mounted_volume";
    return std::nullopt;
}

std::optional<std::string> install_location_issue(const framework::updater::UpdaterConfig& config)
{
    // Checks run in order and the first issue wins: no prefix, then a read-only bin/vorn, then
    // write access.
    if (config.install_root.empty())
        return "not_installed";
    if (auto issue = install_location_issue(config.install_root / "bin" / "vorn"))
        return issue;
    // Every folder an install renames in must be writable, as must the prefix that holds the staging folder.
    std::vector<fs::path> folders { config.install_root };
    for (const auto& names : { config.layout.executables, config.layout.directories, config.layout.optional_directories })
        for (const auto& name : names)
            folders.push_back((config.install_root / name).parent_path());
    for (const auto& folder : folders) {
        std::error_code error;
        // A folder that does not exist, or whose existence cannot be checked, is skipped.
        if (fs::exists(folder, error) && ::access(folder.c_str(), W_OK) != 0)
            return "not_writable";
    }
    return std::nullopt;
}

} // namespace vorn_lib::update
