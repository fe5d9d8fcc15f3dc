#include "kernel/core_error.hpp"

#include <map>

namespace vorn_core {

int CoreError::rpc_code() const
{
    static const std::map<std::string, int> numbers {
        { "not_found", -32001 },
        { "conflict", -32002 },
        { "permission_denied", -32003 },
        { "model_unavailable", -32004 },
        { "offline", -32006 },
        { "invalid_source", -32007 },
        { "busy", -32008 },
        { "invalid_params", -32602 },
        { "internal", -32603 },
        { "parse_error", -32700 },
        { "invalid_request", -32600 },
    };
    auto found = numbers.find(code);
    return found == numbers.end() ? -32000 : found->second;
}

json CoreError::to_json() const
{
    json data = { { "code", code } };
    if (!detail.is_null())
        data["detail"] = detail;
    return { { "code", rpc_code() }, { "message", message }, { "data", data } };
}

} // namespace vorn_core
