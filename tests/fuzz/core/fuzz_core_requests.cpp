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

void check_line(const std::string& line)
{
    RequestLine request = read_request_line(line);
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
    LineReader reader(check_line);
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
