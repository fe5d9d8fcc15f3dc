#include "update/updater_settings.hpp"
#include "app/app_config.hpp"

#include <cstdlib>
#include <system_error>

#include <sys/statvfs.h>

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
        const char* override_url = update_test_hooks_enabled() ? std::getenv("VORN_UPDATE_ENDPOINT_OVERRIDE") : nullptr;
        if (!override_url || !*override_url)
            return vorn_lib::app_config().update_endpoint;
        if (is_loopback_http(override_url) && framework::updater::update_url_allowed(override_url))
            return override_url;
        framework::logger("vorn_lib::update")->warn("忽略非本机的更新地址覆盖：{}", override_url);
        return vorn_lib::app_config().update_endpoint;
    }

    // VORN_UPDATE_TEST_FAIL_STEP names the install step (an entry, or "commit") that fails.
    framework::updater::InstallStepHook failure_injection()
    {
        const char* step = update_test_hooks_enabled() ? std::getenv("VORN_UPDATE_TEST_FAIL_STEP") : nullptr;
        if (!step || !*step)
            return {};
        return [chosen = std::string(step)](std::string_view current) -> vorn::Result<void> {
            if (current == chosen)
                return vorn::make_error("测试安排的安装失败：" + chosen);
            return {};
        };
    }

    fs::path running_executable()
    {
        std::error_code error;
        auto path = fs::read_symlink("/proc/self/exe", error);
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
    // Only an installed copy, <prefix>/bin/vorn, can be replaced; the prefix holds other programs too.
    auto executable = running_executable();
    if (executable.filename() == "vorn" && executable.parent_path().filename() == "bin")
        config.install_root = executable.parent_path().parent_path();
    config.layout.executables = { "bin/vorn", "bin/vorn-core" };
    config.layout.directories = { "share/vorn" };
    config.layout.optional_directories = { "lib/vorn" };
    config.install_step = failure_injection();
    config.timeout = std::chrono::seconds(15);
    return config;
}

framework::updater::UpdaterConfig updater_config(framework::AppHandle& app)
{
    if (auto registered = app.try_state<framework::updater::UpdaterConfig>())
        return *registered;
    return compiled_updater_config(app.info().version);
}

std::optional<std::string> install_location_issue(const fs::path& executable)
{
    struct statvfs info { };
    if (executable.empty() || ::statvfs(executable.c_str(), &info) != 0)
        return std::nullopt;
    if (info.f_flag & ST_RDONLY)
        return "mounted_volume";
    return std::nullopt;
}

std::optional<std::string> install_location_issue(const framework::updater::UpdaterConfig& config)
{
    if (!config.install_root.empty())
        return install_location_issue(config.install_root / "bin" / "vorn");
    return install_location_issue(running_executable());
}

} // namespace vorn_lib::update
