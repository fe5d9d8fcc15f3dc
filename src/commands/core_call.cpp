/*
 * Guards and routes page calls to the Core. Reserved methods are refused, each method gets a
 * timeout, and the request is written without waiting when the Core takes it at once; otherwise
 * the call runs as a blocking job.
 */
#include "commands/core_call.hpp"

#include "commands/blocking.hpp"
#include "core/core_process.hpp"
#include "framework/runtime.hpp"

namespace vorn_lib::commands {

bool is_reserved_method(std::string_view method)
{
    // For example "secret.get" is refused; "system.registerPathsX" is not, because the second test
    // is an exact match.
    return method.starts_with("secret.") || method == "system.registerPaths";
}

std::chrono::seconds core_call_timeout(std::string_view method)
{
    // A method such as "notes.import" or "documents.list" gets 120 seconds; the suffix test
    // applies in any namespace.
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
    // The runtime's tasks and its blocking work share one growing pool, so the task's own pool thread
    // waits for the Core: a second hand-off would only add a thread switch to every call.
    try {
        // Absent params are sent as an empty object, never as null.
        vorn::json sent = params ? std::move(*params) : vorn::json::object();
        return core->call(method, std::move(sent), timeout);
    } catch (const std::exception& error) {
        // An exception from the Core call gets the same failure text that a blocking job would
        // give.
        return vorn::make_error(blocking_job_failed_text(error.what()));
    }
}

void answer_core_call(std::shared_ptr<core::CoreProcess> core, std::string method, std::optional<vorn::json> params,
                      framework::InvokeResponder responder)
{
    if (is_reserved_method(method))
        return responder.reject(std::string("permission_denied"));
    vorn::json sent = params ? std::move(*params) : vorn::json::object();
    auto answer = [responder](vorn::json value) { responder.resolve(value); };
    // A false return falls through to the blocking path below, which makes the whole call again.
    if (core->call_without_waiting(method, sent, core_call_timeout(method), answer))
        return;
    // core, method and sent are moved into the closure, so nothing here may use them afterwards.
    framework::spawn_blocking([core = std::move(core), method = std::move(method), sent = std::move(sent), responder]() mutable {
        framework::resolve_invoke(responder, core_call_command(std::move(core), method, std::move(sent)));
    });
}

} // namespace vorn_lib::commands
