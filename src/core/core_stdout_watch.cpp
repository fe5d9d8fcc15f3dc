#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include "core/core_readers.hpp"
#include "core/line_framer.hpp"
#include "framework/handoff.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"

namespace vorn_lib::core {
namespace {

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
};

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

gboolean on_output(gint, GIOCondition, gpointer data)
{
    VORN_HANDOFF_ACQUIRE(data);
    const SharedWatch& watch = *static_cast<SharedWatch*>(data);
    // While the pages are behind, the output stays in the pipe, and the full pipe holds the Core back.
    if (!watch->context.app->has_event_room([watch] { add_watch(watch); }))
        return G_SOURCE_REMOVE;
    auto on_line = [&](std::string_view line) { return handle_core_line(watch->context, line); };
    ssize_t count = ::read(watch->fd.get(), watch->buffer.data(), watch->buffer.size());
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return G_SOURCE_CONTINUE;
    if (count > 0 && watch->framer.feed(watch->buffer.data(), static_cast<size_t>(count), on_line))
        return G_SOURCE_CONTINUE;
    if (count <= 0)
        watch->framer.finish(on_line);
    end_output(*watch);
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
            delete static_cast<SharedWatch*>(data);
        });
    // Added by the thread that starts the Core, run by the main thread.
    framework::attach_handed_over(source, held);
}

} // namespace

void watch_core_stdout(ReaderContext context, UniqueFd read_end, std::shared_ptr<std::thread> stderr_thread,
    std::shared_ptr<KeptLines> kept_lines)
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
    add_watch(std::move(watch));
}

} // namespace vorn_lib::core
