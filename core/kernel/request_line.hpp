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
    // The id as written when it is a number past the range of a double, which `id` cannot hold: the
    // answer echoes it as written.
    std::string raw_id;
    std::string method;
    json params;
    CoreError error;
    json message;
};

// Reads one line of the Core's standard input. Pure: no effects. A line that names a method always gets
// an id to answer with: its own when that can be read safely, else null.
RequestLine read_request_line(std::string_view line);

// The most bytes of one request line. The largest real request is a pasted text to import, and the
// shell refuses a page's invocation past 8 MB; the rest is room for how the shell writes it again.
inline constexpr std::size_t k_max_request_line = 16 * 1024 * 1024;

// Reads the head of a line longer than k_max_request_line, of which only the head was kept: Refused
// with its id when it names a method, Other otherwise.
RequestLine read_overlong_request_line(std::string_view head);

} // namespace vorn_core
