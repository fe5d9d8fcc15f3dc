// Arbitrary bytes, split at arbitrary points, through the Core output reader's framing, UTF-8 check,
// parsing and routing, and on to the text handed to the pages, against waiting calls of several
// generations: nothing may crash, and no answer may reach a call of another id or another generation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "core/core_lines.hpp"
#include "core/line_framer.hpp"
#include "core/pending_calls.hpp"
#include "core/text.hpp"
#include "util/bounded_json.hpp"
#include "util/utf8.hpp"

using namespace vorn_lib::core;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The reader's generation, and how to cut the rest into reads.
    const uint64_t generation = 1 + data[0] % 3;
    const uint8_t cut_seed = data[1];
    data += 2;
    size -= 2;

    struct Waiting {
        uint64_t generation;
        AnswerChannel::Receiver receiver;
    };
    PendingCalls pending;
    std::map<uint64_t, Waiting> waiting;
    for (uint64_t id = 0; id < 12; ++id) {
        auto [sender, receiver] = AnswerChannel::make();
        uint64_t g = 1 + id % 3;
        pending[id] = { g, std::move(sender) };
        waiting.emplace(id, Waiting { g, std::move(receiver) });
    }

    bool stopped = false;
    auto on_line = [&](std::string_view line) {
        if (!vorn::is_valid_utf8(line)) {
            stopped = true;
            return false;
        }
        CoreLine routed = route_core_line(line);
        check(routed.trimmed == trim_whitespace(line));
        if (routed.kind == CoreLineKind::Blank)
            check(routed.trimmed.empty());
        // Events reach the pages as serialised text, which listeners in the shell parse again.
        if (routed.kind == CoreLineKind::Event) {
            std::string text = vorn::dump_json(routed.payload);
            check(vorn::parse_bounded_json(text).value == routed.payload);
        }
        if (routed.kind == CoreLineKind::Answer) {
            check(routed.payload.is_object());
            check(!vorn::dump_json(routed.payload).empty());
            deliver_answer(pending, routed.answer_id, generation, std::move(routed.payload));
        }
        return true;
    };

    LineFramer framer;
    size_t offset = 0;
    size_t step = 1 + cut_seed % 17;
    while (offset < size && !stopped) {
        size_t length = std::min(step, size - offset);
        if (!framer.feed(reinterpret_cast<const char*>(data) + offset, length, on_line))
            break;
        offset += length;
        step = 1 + (step * 7 + cut_seed) % 61;
    }
    if (!stopped)
        framer.finish(on_line);

    auto now = std::chrono::steady_clock::now();
    for (auto& [id, call] : waiting) {
        bool still_waiting = pending.count(id) == 1;
        if (still_waiting)
            continue;
        auto answer = call.receiver.wait_until(now);
        check(answer.has_value());
        check(call.generation == generation);
        const auto& answer_id = (*answer)["id"];
        check(answer_id.is_number_integer() && answer_id.get<int64_t>() >= 0);
        check(answer_id.get<uint64_t>() == id);
    }
    return 0;
}
