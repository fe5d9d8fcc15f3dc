#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "util/json.hpp"

namespace vorn_core {

using vorn::json;

// A Core failure as the pages see it: a symbolic code, a Chinese display text and optional detail.
struct CoreError {
    std::string code;
    std::string message;
    json detail;

    // The JSON-RPC number of the symbolic code.
    int rpc_code() const;
    // The "error" member of a failed answer.
    json to_json() const;
};

template <typename T>
using CoreResult = tl::expected<T, CoreError>;

inline tl::unexpected<CoreError> core_error(std::string code, std::string message, json detail = nullptr)
{
    return tl::unexpected(CoreError { std::move(code), std::move(message), std::move(detail) });
}

inline tl::unexpected<CoreError> not_found(std::string message) { return core_error("not_found", std::move(message)); }
inline tl::unexpected<CoreError> conflict(std::string message) { return core_error("conflict", std::move(message)); }
inline tl::unexpected<CoreError> permission_denied(std::string message)
{
    return core_error("permission_denied", std::move(message));
}
inline tl::unexpected<CoreError> invalid_params(std::string path, std::string reason)
{
    return core_error("invalid_params", "参数不对：" + path + " " + reason);
}
inline tl::unexpected<CoreError> invalid_source(std::string message)
{
    return core_error("invalid_source", std::move(message));
}
// A failure of the machinery underneath (SQLite, the file system): answered as an internal error.
inline tl::unexpected<CoreError> internal_error(std::string message)
{
    return core_error("internal", std::move(message));
}

// A value from a request as an error message quotes it: whole when short, else its first 80 characters
// and "…", so that a refusal never repeats a huge value back.
std::string echoed_text(std::string_view text);

// Straight-line error handling for CoreResult.
#define CORE_TRY(expr)                                                                                                 \
    ({                                                                                                                 \
        auto _core_try_result = (expr);                                                                                \
        if (!_core_try_result)                                                                                         \
            return ::tl::unexpected(std::move(_core_try_result).error());                                              \
        std::move(_core_try_result).value();                                                                           \
    })

#define CORE_TRY_VOID(expr)                                                                                            \
    do {                                                                                                               \
        auto _core_try_result = (expr);                                                                                \
        if (!_core_try_result)                                                                                         \
            return ::tl::unexpected(std::move(_core_try_result).error());                                              \
    } while (0)

} // namespace vorn_core
