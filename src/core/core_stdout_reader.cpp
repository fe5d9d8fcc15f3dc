#include <cerrno>

#include <unistd.h>

#include "core/core_readers.hpp"
#include "core/line_framer.hpp"
#include "core/text.hpp"
#include "util/utf8.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "keys/secret_get.hpp"

namespace vorn_lib::core {
namespace {

void handle_routed_line(ReaderContext& context, std::string_view line)
{
    CoreLine routed = route_core_line(line);
    switch (routed.kind) {
    case CoreLineKind::Blank:
    case CoreLineKind::Ignored:
    case CoreLineKind::EventWithoutParams:
        return;
    case CoreLineKind::NotJson:
        framework::logger("vorn_lib::core")->warn("Core 输出了不是 JSON 的一行：{}", routed.trimmed);
        return;
    case CoreLineKind::UnknownRequest:
        framework::logger("vorn_lib::core")->warn("Core 发来不认识的请求：{}", routed.method);
        return;
    case CoreLineKind::Event:
        // When the pages fall behind, a reader thread stops here and the full pipe holds the Core back;
        // on the main thread this returns at once, as the main loop's reader pauses before it reads.
        context.app->wait_for_event_room();
        context.app->emit("core_event", routed.payload);
        return;
    case CoreLineKind::SecretGet:
        framework::spawn_blocking(
            [app = context.app, id = std::move(routed.request_id), ref = std::move(routed.ref), g = context.g] {
                keys::answer_secret_get(*app, id, ref, g);
            });
        return;
    case CoreLineKind::Answer: {
        std::lock_guard lock(context.pending->mutex);
        deliver_answer(context.pending->value, routed.answer_id, context.g, std::move(routed.payload));
        return;
    }
    }
}

} // namespace

bool handle_core_line(ReaderContext& context, std::string_view line)
{
    if (!vorn::is_valid_utf8(line))
        return false;
    handle_routed_line(context, line);
    return true;
}

void read_core_stdout(ReaderContext context, UniqueFd read_end, std::shared_ptr<std::thread> stderr_thread,
    std::shared_ptr<KeptLines> kept_lines)
{
    read_lines(read_end.get(), kReadBufferSize, [&](std::string_view line) { return handle_core_line(context, line); });
    read_end.reset();
    finish_core_output(context, std::move(stderr_thread), std::move(kept_lines));
}

void finish_core_output(ReaderContext& context, std::shared_ptr<std::thread> stderr_thread,
    std::shared_ptr<KeptLines> kept_lines)
{
    // When the output ends the Core is ended, even when it keeps its error output open: the report
    // waits for that only briefly, and then makes the process go.
    bool ended = false;
    auto lines = kept_lines->take(kErrorOutputWait, ended);
    if (ended && stderr_thread && stderr_thread->joinable())
        stderr_thread->join();
    report_core_exit(context, std::move(lines));
}

} // namespace vorn_lib::core
