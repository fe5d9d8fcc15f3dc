#pragma once

#include <string>
#include <string_view>

#include "kernel/core_error.hpp"

namespace vorn_core {

enum class RequestLineKind {
    Blank,   // empty after trimming: nothing to do
    Request, // a method to run: `id`, `method`, `params`
    Refused, // names a method but cannot be run: answer `error` with `id`
    Other,   // no method member: `message` is the parsed value, or discarded when the line did not parse
};

struct RequestLine {
    RequestLineKind kind = RequestLineKind::Blank;
    json id;
    std::string method;
    json params;
    CoreError error;
    json message;
};

// Reads one line of the Core's standard input. Pure: no effects. A line that names a method always gets
// an id to answer with: its own when that can be read safely, else null.
RequestLine read_request_line(std::string_view line);

} // namespace vorn_core
