/*
 * Errors are values throughout: Result<T> holds either a T or the error text, and Error wraps text
 * so a function returning any Result can return it. VORN_TRY evaluates an expression once and
 * returns its error unchanged from the enclosing function. Otherwise it yields the moved-out value
 * through a statement expression, a GCC and Clang extension. VORN_TRY_VOID does the same for
 * Result<void> and yields nothing. Both return a bare unexpected string, so the enclosing
 * function's Result must have a string error side.
 */
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vorn {

// Errors are values: the error side carries the text the user or the page sees.
template <typename T>
using Result = tl::expected<T, std::string>;

using Error = tl::unexpected<std::string>;

// Takes the text by value, so a caller can move a freshly built message straight into the error
// without a copy.
inline Error make_error(std::string text)
{
    return Error(std::move(text));
}

} // namespace vorn

// Straight-line error handling: evaluates a Result, returns its error from the enclosing function.
#define VORN_TRY(expr)                                                                                                 \
    ({                                                                                                                 \
        auto _vorn_try_result = (expr);                                                                                \
        if (!_vorn_try_result)                                                                                         \
            return ::tl::unexpected(std::move(_vorn_try_result).error());                                              \
        std::move(_vorn_try_result).value();                                                                           \
    })

// For Result<void> expressions.
#define VORN_TRY_VOID(expr)                                                                                            \
    do {                                                                                                               \
        auto _vorn_try_result = (expr);                                                                                \
        if (!_vorn_try_result)                                                                                         \
            return ::tl::unexpected(std::move(_vorn_try_result).error());                                              \
    } while (0)
