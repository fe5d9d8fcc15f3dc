#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/call_deadlines.hpp"
#include "core/child_process.hpp"
#include "core/core_input.hpp"
#include "core/core_lines.hpp"
#include "core/guarded.hpp"
#include "core/pending_calls.hpp"
#include "core/quick_answer_back_off.hpp"
#include "framework/app_handle.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::core {

using vorn::json;

using SharedChild = Guarded<std::optional<ChildProcess>>;
using SharedPending = Guarded<PendingCalls>;
using SharedGeneration = Guarded<uint64_t>;
using SharedText = Guarded<std::optional<std::string>>;
// The main loop's watch of the running Core's output, where there is one.
struct StdoutWatch;
using SharedWatchSlot = Guarded<std::weak_ptr<StdoutWatch>>;

// Where to find things, whose empty fields take the shell's own (the Core host beside the executable,
// the framework's resource directory; tests point them elsewhere), and how long to wait for a quick answer.
struct CoreProcessOptions {
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> resource_dir;
    // How long a call made on the main thread waits there, awake, for a quick answer: a Core answers
    // a quick call within tens of microseconds, and handing that on at once spares the main loop a
    // whole pass (every source of the window's page, the display's events, a poll), which costs
    // several times the Core's own round trip.
    std::chrono::microseconds quick_answer_wait { 150 };
};

// The one supervisor of the Core process. It starts the Core with its pipes and two readers per start
// (threads, or the main loop for the output where the application runs one), stops it, and carries calls to it. Every start that is not refused and every stop
// advances the generation, so that output, answers and the end of an older Core never reach a newer
// one. It never restarts a Core that ended by itself. Safe from any thread; spawn and stop block.
//
// Lock order: op_lock, then blocked before exit_reason, generation before child, exit_reason and
// pending, exit_reason before pending.
class CoreProcess : public std::enable_shared_from_this<CoreProcess> {
public:
    using Options = CoreProcessOptions;

    explicit CoreProcess(std::shared_ptr<framework::AppHandle> app, Options options = {});
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    // Starts a Core. The caller holds op_lock().
    vorn::Result<void> spawn();
    // Kills and reaps the Core and answers every waiting call "Vorn Core 已停止". The caller holds op_lock().
    void stop();
    // One JSON-RPC call; always an answer object (the Core's or a shell-made one). Blocks the caller,
    // which therefore is never the main thread when the main loop reads the Core's output: such a call
    // is answered at once with an error.
    json call(std::string_view method, json params, std::chrono::milliseconds timeout);
    // The same call for a caller that must never wait (the main thread): the request is written only
    // when the pipe takes it at once, and the one answer goes to on_answer on whichever thread has it
    // (the output reader, a stop, the exit report, or the deadline watcher at the time-out). On the main
    // thread, when no other call waits, a quick answer is read and handed on before it returns. False when
    // the pipe could not take it at once: nothing was written nor answered, params are untouched, and the
    // caller makes an ordinary call instead.
    bool call_without_waiting(std::string_view method, json& params, std::chrono::milliseconds timeout,
        std::function<void(json)> on_answer);
    // {"error": exit reason or null, "pid": pid or 0, "uptime_ms": since the last successful start}.
    json status();

    // Serialises stop and start sequences; taken before every other lock of the supervisor.
    std::mutex& op_lock() { return m_op_lock; }

    // Refuses every later start with the text and sets the exit reason to it (each under its own lock).
    void block(const std::string& text);
    std::optional<std::string> blocked();
    std::optional<std::string> exit_reason();
    void set_exit_reason(std::optional<std::string> text);
    uint64_t generation();

    // Writes one line to the Core of the given generation; false when that Core is gone or replaced,
    // or the deadline passed before the line was written.
    bool write_line(uint64_t generation, std::string_view text, CoreInput::Deadline deadline);

    const std::shared_ptr<framework::AppHandle>& app() const { return m_app; }

    // How many readers of any supervisor are still running, threads or main-loop watches (for orderly
    // test shutdown).
    static int running_reader_threads();

private:
    struct Registered {
        uint64_t id;
        uint64_t g;
        AnswerChannel::Receiver receiver;
    };
    // The steps of a call before its request is written: an answer at once, or the registered call.
    std::variant<json, Registered> register_call(std::function<void(json)> forward,
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    bool remove_entry(uint64_t id);
    bool is_waiting(uint64_t id);
    // Main thread: reads the answer to call id there if it comes within a moment.
    void read_quick_answer(uint64_t id);
    // The answer of a call that saw no answer by its deadline, or whose request could not be written.
    json unanswered(uint64_t id);
    json write_failed(uint64_t id);
    // The request line; params are moved in and back out.
    static std::string request_text(uint64_t id, std::string_view method, json& params);

    std::filesystem::path executable_path(std::string& error) const;
    std::optional<std::filesystem::path> resource_dir() const;

    std::shared_ptr<framework::AppHandle> m_app;
    Options m_options;
    std::shared_ptr<SharedChild> m_child;
    std::shared_ptr<CoreInput> m_input;
    std::shared_ptr<SharedPending> m_pending;
    std::shared_ptr<SharedGeneration> m_generation;
    std::shared_ptr<SharedText> m_exit_reason;
    std::shared_ptr<SharedWatchSlot> m_output_watch;
    std::mutex m_op_lock;
    std::atomic<uint64_t> m_next_id { 1 };
    Guarded<std::chrono::steady_clock::time_point> m_started_at;
    Guarded<std::optional<std::string>> m_blocked;
    CallDeadlines m_deadlines;
    QuickAnswerBackOff m_quick_answers;
    // On a machine busy to its last processor a yield during the wait hands over a whole time slice,
    // milliseconds: then one call in 512 at most still yields.
    QuickAnswerBackOff m_quick_yields { 10 };
};

// Takes op_lock, stops the Core, releases.
void stop_core_locked(CoreProcess& core);
// Takes op_lock, stops and starts the Core, releases; the start's result.
vorn::Result<void> restart_core_locked(CoreProcess& core);
// The status report of the supervisor.
json core_status(CoreProcess& core);
// The start-up status task: calls "system.status" (20 s) and relays its result as core_event; returns
// the result (null when the call failed).
json core_status_ping(std::shared_ptr<framework::AppHandle> app, std::shared_ptr<CoreProcess> core);

// The Core's data directory: the application data directory, else ".vorn"; created when missing.
std::filesystem::path core_data_dir();
// core_data_dir() joined with "core.log".
std::filesystem::path core_log_path();

} // namespace vorn_lib::core
