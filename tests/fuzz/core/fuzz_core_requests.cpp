// Arbitrary bytes, split at arbitrary points, through the Core's line reader and request reading:
// nothing may crash, a line nested past the bound is never run, and whatever is answered serialises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/line_reader.hpp"
#include "kernel/request_line.hpp"
#include "util/bounded_json.hpp"

using namespace vorn_core;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// An id echoed as written stands in the answer line unquoted: it must be a number token and nothing else.
void check_raw_id(const RequestLine& request)
{
    check(request.raw_id.find_first_not_of("0123456789+-.eE") == std::string::npos);
}

void check_overlong(const std::string& head)
{
    check(head.size() <= LineReader::k_overlong_head);
    RequestLine request = read_overlong_request_line(head);
    check(request.kind == RequestLineKind::Refused || request.kind == RequestLineKind::Other);
    check_raw_id(request);
    check(!vorn::dump_json({ { "id", request.id }, { "error", request.error.to_json() } }).empty());
}

void check_line(const std::string& line)
{
    RequestLine request = read_request_line(line);
    check_raw_id(request);
    switch (request.kind) {
    case RequestLineKind::Blank:
        check(line.find_first_not_of(" \t\r\n") == std::string::npos);
        return;
    case RequestLineKind::Request:
        check(vorn::json_depth_within(line));
        check(!vorn::dump_json({ { "id", request.id }, { "method", request.method }, { "params", request.params } })
                   .empty());
        return;
    case RequestLineKind::Refused:
        check(!request.id.is_discarded());
        check(!vorn::dump_json({ { "id", request.id }, { "error", request.error.to_json() } }).empty());
        return;
    case RequestLineKind::Other:
        if (!request.message.is_discarded())
            check(!vorn::dump_json(request.message).empty());
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t cut_seed = data[0];
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    size -= 1;
    // Short lines sometimes, so that the over-long path is reached too.
    LineReader reader(check_line, cut_seed % 2 ? 64 + cut_seed * 16 : SIZE_MAX, check_overlong);
    size_t offset = 0;
    size_t step = 1 + cut_seed % 29;
    while (offset < size) {
        size_t length = std::min(step, size - offset);
        reader.feed(bytes + offset, length);
        offset += length;
        step = 1 + (step * 7 + cut_seed) % 4099;
    }
    reader.finish();
    return 0;
}
