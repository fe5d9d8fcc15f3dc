#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/core_process.hpp"
#include "core/kept_lines.hpp"

namespace vorn_lib::core {

// What the standard-output reader of one start holds: its own references to the shared fields of the
// supervisor (never the supervisor itself), a clone of the app handle, and the generation g.
struct ReaderContext {
    std::shared_ptr<framework::AppHandle> app;
    std::shared_ptr<SharedPending> pending;
    std::shared_ptr<SharedGeneration> generation;
    std::shared_ptr<SharedChild> child;
    std::shared_ptr<SharedText> exit_reason;
    std::shared_ptr<CoreInput> input;
    uint64_t g = 0;
};

// Body of the standard-error thread: copies each line to "core.log" and the shell log and keeps the
// last 20 non-empty trimmed lines.
void read_core_stderr(const std::filesystem::path& log_path, UniqueFd read_end, KeptLines& kept);

// Counts a reader for as long as it runs.
struct ReaderCount {
    ReaderCount();
    ~ReaderCount();
    ReaderCount(const ReaderCount&) = delete;
    ReaderCount& operator=(const ReaderCount&) = delete;
};

// One line of the Core's standard output: routes an answer, relays an event, queues secret.get.
// False when the line is not valid UTF-8, which ends the reading.
bool handle_core_line(ReaderContext& context, std::string_view line);

// Once the standard output has ended: waits briefly for the error output, then runs the exit report.
// Blocks for seconds, so never on the main thread.
void finish_core_output(ReaderContext& context, std::shared_ptr<std::thread> stderr_thread,
    std::shared_ptr<KeptLines> kept_lines);

// Body of the standard-output thread: handles every line, and at the end finishes the output.
void read_core_stdout(ReaderContext context, UniqueFd read_end, std::shared_ptr<std::thread> stderr_thread,
    std::shared_ptr<KeptLines> kept_lines);

// The same reading driven by the main loop instead of a thread: a watch on the non-blocking read end
// handles the lines on the main thread, pauses while the pages have no room for events, and hands the
// end of the output to a thread of its own. The watch is kept in slot for read_core_output_until.
void watch_core_stdout(ReaderContext context, UniqueFd read_end, std::shared_ptr<std::thread> stderr_thread,
    std::shared_ptr<KeptLines> kept_lines, SharedWatchSlot& slot);

// Main thread only: waits until the given time for the output of the watch in slot and reads it there as
// the watch would, until done() holds. A watch that is paused or ended is left alone. Returns done().
// While yield holds it yields the processor between polls; a yield that gave it to other work for long
// (a busy machine) clears yield.
bool read_core_output_until(SharedWatchSlot& slot, std::chrono::steady_clock::time_point until, bool& yield,
    const std::function<bool()>& done);

// The exit report of the Core of generation context.g.
void report_core_exit(ReaderContext& context, std::optional<std::vector<std::string>> kept_lines);

// The exit message chosen from the kept lines: the first containing "Error:", else the last, else
// "Vorn Core 异常退出"; trimmed and cut to 240 characters plus "…".
std::string choose_exit_message(const std::vector<std::string>& kept_lines);

// How long the exit report waits for the error output to end once the standard output has ended.
inline constexpr std::chrono::milliseconds kErrorOutputWait { 1000 };
// How long an ended Core is given to go after its input is closed, and again after SIGTERM, before SIGKILL.
inline constexpr std::chrono::milliseconds kExitWait { 2000 };
inline constexpr size_t kReadBufferSize = 8192;

} // namespace vorn_lib::core
