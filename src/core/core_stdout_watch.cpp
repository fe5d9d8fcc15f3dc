#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include "core/core_readers.hpp"
#include "core/line_framer.hpp"
#include "framework/handoff.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"

namespace vorn_lib::core {

// One Core's output as the main loop reads it; shared by its fd watch and, while paused, by the
// resumption the pages hold.
struct StdoutWatch {
    // Counted as a reader until the exit report it hands the end to is done.
    std::shared_ptr<ReaderCount> count = std::make_shared<ReaderCount>();
    ReaderContext context;
    UniqueFd fd;
    std::shared_ptr<std::thread> stderr_thread;
    std::shared_ptr<KeptLines> kept_lines;
    LineFramer framer;
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);
    // The attached fd watch; null while paused or once ended. Main thread once attached.
    GSource* source = nullptr;
    bool reading = false;
};

namespace {

using SharedWatch = std::shared_ptr<StdoutWatch>;

void add_watch(SharedWatch watch);

// The exit report waits for the error output and reaps the process, so it runs on a thread of its own.
void end_output(StdoutWatch& watch)
{
    watch.fd.reset();
    auto report = [count = watch.count, context = watch.context, stderr_thread = std::move(watch.stderr_thread),
                      kept_lines = std::move(watch.kept_lines)]() mutable {
        finish_core_output(context, std::move(stderr_thread), std::move(kept_lines));
    };
    try {
        std::thread(report).detach();
    } catch (const std::system_error& error) {
        framework::logger("vorn_lib::core")->error("Core 退出报告的线程无法启动：{}", error.what());
        framework::spawn_blocking(std::move(report));
    }
}

// One read of the output and its lines; false once the watch has paused or ended, when its source goes.
bool read_output(const SharedWatch& watch)
{
    // While the pages are behind, the output stays in the pipe, and the full pipe holds the Core back.
    if (!watch->context.app->has_event_room([watch] { add_watch(watch); }))
        return false;
    auto on_line = [&](std::string_view line) { return handle_core_line(watch->context, line); };
    watch->reading = true;
    struct Done {
        StdoutWatch& watch;
        ~Done() { watch.reading = false; }
    } done { *watch };
    ssize_t count = ::read(watch->fd.get(), watch->buffer.data(), watch->buffer.size());
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (count > 0 && watch->framer.feed(watch->buffer.data(), static_cast<size_t>(count), on_line))
        return true;
    if (count <= 0)
        watch->framer.finish(on_line);
    end_output(*watch);
    return false;
}

gboolean on_output(gint, GIOCondition, gpointer data)
{
    VORN_HANDOFF_ACQUIRE(data);
    const SharedWatch& watch = *static_cast<SharedWatch*>(data);
    if (read_output(watch))
        return G_SOURCE_CONTINUE;
    watch->source = nullptr;
    return G_SOURCE_REMOVE;
}

void add_watch(SharedWatch watch)
{
    int fd = watch->fd.get();
    auto* held = new SharedWatch(std::move(watch));
    GSource* source = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    // At the default priority, so that input, redraws and the event drain take turns with a flood.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // A source that may not recurse has its fd taken out of the poll set and put back around every
    // dispatch, and each change writes to the loop's wake-up fd: two system calls per Core answer.
    // Nothing on_output calls runs a nested loop.
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_output)), held,
        [](gpointer data) {
            VORN_HANDOFF_ACQUIRE(data);
            auto* held = static_cast<SharedWatch*>(data);
            (*held)->source = nullptr;
            delete held;
        });
    (*held)->source = source;
    // Added by the thread that starts the Core, run by the main thread.
    framework::attach_handed_over(source, held);
}

} // namespace

void watch_core_stdout(ReaderContext context, UniqueFd read_end, std::shared_ptr<std::thread> stderr_thread,
    std::shared_ptr<KeptLines> kept_lines, SharedWatchSlot& slot)
{
    // The main loop must never block on the read.
    int flags = ::fcntl(read_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
    auto watch = std::make_shared<StdoutWatch>();
    watch->context = std::move(context);
    watch->fd = std::move(read_end);
    watch->stderr_thread = std::move(stderr_thread);
    watch->kept_lines = std::move(kept_lines);
    std::weak_ptr<StdoutWatch> kept = watch;
    add_watch(std::move(watch));
    std::lock_guard slot_lock(slot.mutex);
    slot.value = std::move(kept);
}

bool read_core_output_until(SharedWatchSlot& slot, std::chrono::steady_clock::time_point until, bool& yield,
    const std::function<bool()>& done)
{
    // The Core's threads take tens of microseconds of a yield; a time slice of other work, a millisecond.
    constexpr auto costly_yield = std::chrono::microseconds(300);
    SharedWatch watch;
    {
        std::lock_guard slot_lock(slot.mutex);
        watch = slot.value.lock();
    }
    // Not from inside the watch's own read, should anything there ever call back here.
    while (watch && watch->source && !watch->reading && !done() && std::chrono::steady_clock::now() < until) {
        // Awake: a sleep would cost the wake-up this wait is there to spare.
        struct pollfd ready { watch->fd.get(), POLLIN, 0 };
        int polled = ::poll(&ready, 1, 0);
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            // The Core's thread that our write woke is often queued on this very processor, behind this
            // wait: without the yield it answered only once the wait had run out, one call in ten.
            if (yield) {
                auto before = std::chrono::steady_clock::now();
                ::sched_yield();
                yield = std::chrono::steady_clock::now() - before < costly_yield;
            }
            continue;
        }
        if (polled < 0)
            break;
        // The same read as the watch's; where it pauses or ends there, its source goes here.
        if (!read_output(watch)) {
            GSource* source = std::exchange(watch->source, nullptr);
            g_source_destroy(source);
        }
    }
    return done();
}

} // namespace vorn_lib::core
