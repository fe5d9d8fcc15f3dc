#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::core {
class CoreProcess;
}

namespace vorn_lib::commands {

// Methods a page may not call: the secret namespace, which the Core asks of the shell, and the path
// registration, which only the shell sends.
bool is_reserved_method(std::string_view method);

// 120 s for imports and document work, 60 s for everything else.
std::chrono::seconds core_call_timeout(std::string_view method);

// The body of core_call: the Core's whole answer object (a Core error is an answer, not a
// rejection), or "permission_denied", or the text of a failed blocking job.
vorn::Result<vorn::json> core_call_command(std::shared_ptr<core::CoreProcess> core, const std::string& method,
                                           std::optional<vorn::json> params);

// core_call as the page's invocation runs it, on the main thread without waiting: the request is
// written there when the Core's input takes it at once, and the answer goes from the Core's output
// reader straight to the page. Otherwise the body above runs on the blocking pool.
void answer_core_call(std::shared_ptr<core::CoreProcess> core, std::string method, std::optional<vorn::json> params,
                      framework::InvokeResponder responder);

} // namespace vorn_lib::commands
