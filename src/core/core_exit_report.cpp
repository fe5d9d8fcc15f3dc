#include "core/core_readers.hpp"
#include "framework/log.hpp"

namespace vorn_lib::core {

void report_core_exit(ReaderContext& context, std::optional<std::vector<std::string>> kept_lines)
{
    std::optional<ChildProcess> child;
    {
        std::lock_guard generation_lock(context.generation->mutex);
        // A stop or restart since this start: it answered the calls and reaped the process already.
        if (context.generation->value != context.g)
            return;
        {
            std::lock_guard child_lock(context.child->mutex);
            child = std::exchange(context.child->value, std::nullopt);
        }
        std::string message = choose_exit_message(kept_lines.value_or(std::vector<std::string> {}));
        framework::logger("vorn_lib::core")->warn("Vorn Core 已退出：{}", message);
        {
            std::lock_guard exit_lock(context.exit_reason->mutex);
            context.exit_reason->value = message;
        }
        std::lock_guard pending_lock(context.pending->mutex);
        auto& pending = context.pending->value;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second.generation != context.g) {
                ++it;
                continue;
            }
            auto id = it->first;
            auto sender = std::move(it->second.sender);
            it = pending.erase(it);
            sender.send(core_error_response(id, message));
        }
        json payload = json::object();
        payload["data"] = json::object({ { "message", message } });
        payload["event"] = "core.exited";
        context.app->emit("core_event", payload);
    }
    context.input->close_generation(context.g);
    // Reaped after every lock is released. A Core whose output ended is ended: one that keeps running
    // is given a moment to go after its input closed, then SIGTERM, then SIGKILL.
    if (child && !child->wait_for(kExitWait)) {
        child->terminate();
        if (!child->wait_for(kExitWait))
            child->kill();
        child->wait();
    }
}

} // namespace vorn_lib::core
