#include "commands/core_call.hpp"

#include "commands/blocking.hpp"
#include "core/core_process.hpp"

namespace vorn_lib::commands {

bool is_reserved_method(std::string_view method)
{
    return method.starts_with("secret.") || method == "system.registerPaths";
}

std::chrono::seconds core_call_timeout(std::string_view method)
{
    if (method.ends_with(".import") || method.starts_with("documents."))
        return std::chrono::seconds(120);
    return std::chrono::seconds(60);
}

vorn::Result<vorn::json> core_call_command(std::shared_ptr<core::CoreProcess> core, const std::string& method,
                                           std::optional<vorn::json> params)
{
    if (is_reserved_method(method))
        return vorn::make_error("permission_denied");
    auto timeout = core_call_timeout(method);
    return run_blocking<vorn::json>([core = std::move(core), method, params = std::move(params), timeout]() mutable {
        vorn::json sent = params ? std::move(*params) : vorn::json::object();
        auto answer = core->call(method, std::move(sent), timeout);
        core.reset();
        return answer;
    });
}

} // namespace vorn_lib::commands
