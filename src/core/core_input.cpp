#include "core/core_input.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace vorn_lib::core {
namespace {

// One line on its way to the pipe: what an earlier writer left unfinished, the text, the newline.
class LineParts {
public:
    LineParts(std::string_view unfinished, std::string_view text)
        : m_parts { unfinished, text, std::string_view("\n", 1) }
    {
    }

    size_t size() const { return m_parts[0].size() + m_parts[1].size() + 1; }
    size_t written() const { return m_written; }
    bool done() const { return m_written == size(); }
    // Whether any byte of the caller's own text has gone out.
    bool own_text_started() const { return m_written > m_parts[0].size(); }

    // The bytes not yet written, joined.
    std::string rest() const
    {
        std::string joined;
        size_t skip = m_written;
        for (auto part : m_parts) {
            size_t from = std::min(skip, part.size());
            skip -= from;
            joined.append(part.substr(from));
        }
        return joined;
    }

    // Writes as much as the pipe takes without blocking. False on an error other than a full pipe.
    bool write_some(int fd)
    {
        while (!done()) {
            iovec vectors[3];
            int count = 0;
            size_t skip = m_written;
            for (auto part : m_parts) {
                size_t from = std::min(skip, part.size());
                skip -= from;
                if (from < part.size())
                    vectors[count++] = { const_cast<char*>(part.data() + from), part.size() - from };
            }
            ssize_t n = ::writev(fd, vectors, count);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            m_written += static_cast<size_t>(n);
        }
        return true;
    }

private:
    std::string_view m_parts[3];
    size_t m_written = 0;
};

// Waits until the pipe has room, an error shows, or the deadline passes; false at the deadline.
bool wait_for_room(int fd, CoreInput::Deadline deadline)
{
    for (;;) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait { static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000) };
        pollfd watched { fd, POLLOUT, 0 };
        int ready = ::ppoll(&watched, 1, &wait, nullptr);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // the write that follows reports the error
    }
}

} // namespace

void CoreInput::open(uint64_t generation, UniqueFd fd)
{
    // Writers never block on the pipe: a full pipe is waited for with a deadline instead.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    std::lock_guard lock(m_mutex);
    m_slot = Slot { generation, std::make_shared<UniqueFd>(std::move(fd)), {} };
}

void CoreInput::close()
{
    std::lock_guard lock(m_mutex);
    m_slot.reset();
}

void CoreInput::close_generation(uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    if (m_slot && m_slot->generation == generation)
        m_slot.reset();
}

CoreInput::Written CoreInput::try_write_line(uint64_t generation, std::string_view text)
{
    if (text.size() + 1 > PIPE_BUF)
        return Written::WouldWait;
    std::lock_guard lock(m_mutex);
    if (!m_slot || m_slot->generation != generation)
        return Written::Gone;
    if (m_waiting_writer || !m_slot->unfinished.empty())
        return Written::WouldWait;
    LineParts line({}, text);
    if (!line.write_some(m_slot->fd->get())) {
        m_slot.reset();
        return Written::Gone;
    }
    if (line.written() == 0)
        return Written::WouldWait;
    // A pipe never takes part of such a line; should one do so, the next writer finishes it.
    m_slot->unfinished = line.rest();
    return Written::Yes;
}

CoreInput::Written CoreInput::write_line(uint64_t generation, std::string_view text, Deadline deadline)
{
    std::unique_lock lock(m_mutex);
    if (!m_free.wait_until(lock, deadline, [this] { return !m_waiting_writer; }))
        return Written::TimedOut;
    if (!m_slot || m_slot->generation != generation)
        return Written::Gone;

    std::string unfinished = std::move(m_slot->unfinished);
    m_slot->unfinished.clear();
    LineParts line(unfinished, text);
    auto fd = m_slot->fd;
    bool ok = line.write_some(fd->get());
    if (ok && !line.done()) {
        // The pipe is full: wait for room without the lock, so a stop or another writer is never held up.
        m_waiting_writer = true;
        lock.unlock();
        while (ok && !line.done() && wait_for_room(fd->get(), deadline))
            ok = line.write_some(fd->get());
        lock.lock();
        m_waiting_writer = false;
        m_free.notify_all();
    }
    bool same_slot = m_slot && m_slot->fd == fd;
    if (!ok) {
        if (same_slot)
            m_slot.reset();
        return Written::Gone;
    }
    if (line.done())
        return Written::Yes;
    // Keep the stream whole: a line begun in the pipe is finished before any other. The caller's own
    // line is dropped when none of it went out.
    if (same_slot)
        m_slot->unfinished = line.own_text_started() ? line.rest() : unfinished.substr(line.written());
    return Written::TimedOut;
}

} // namespace vorn_lib::core
