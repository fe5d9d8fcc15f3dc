/*
 * Turns raw reads from a descriptor into per-line callbacks. read_lines pulls chunks and hands
 * them to LineReader::feed, which builds each line in m_pending. m_skipping marks an over-long
 * line and stays set until that line's newline, so its tail is dropped. finish flushes whatever
 * remains at the end of the stream.
 */
#include "host/line_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "kernel/request_backlog.hpp"

namespace vorn_core {

void LineReader::feed(const char* data, std::size_t size)
{
    const char* end = data + size;
    while (data < end) {
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const char* stop = newline ? newline : end;
        if (!m_skipping) {
            std::size_t piece = static_cast<std::size_t>(stop - data);
            // The check is a subtraction so the default limit, the largest size_t, cannot
            // overflow. For example, with a limit of 10 and 6 bytes pending, a 4-byte piece fits
            // but a 5-byte piece starts skipping.
            if (piece <= m_max_line - m_pending.size())
                m_pending.append(data, stop);
            else
                start_skipping(data, piece);
        }
        if (!newline)
            return;
        data = newline + 1;
        end_line();
    }
}

void LineReader::finish()
{
    if (!m_pending.empty() || m_skipping)
        end_line();
}

void LineReader::start_skipping(const char* data, std::size_t size)
{
    if (m_pending.size() < k_overlong_head)
        m_pending.append(data, std::min(size, k_overlong_head - m_pending.size()));
    m_pending.resize(std::min(m_pending.size(), k_overlong_head));
    m_pending.shrink_to_fit();
    m_skipping = true;
}

void LineReader::end_line()
{
    // The string is cleared after the move because the contents of a moved-from string are
    // unspecified.
    std::string line = std::move(m_pending);
    m_pending.clear();
    // std::exchange also ends skipping for the next line. Without an on_overlong callback, the
    // kept head goes to m_on_line like any other line.
    if (std::exchange(m_skipping, false) && m_on_overlong)
        m_on_overlong(line);
    else
        m_on_line(line);
}

void read_lines(int fd, LineReader& reader, int stop_fd, RequestBacklog* backlog)
{
    char buffer[65536];
    for (;;) {
        const bool paused = backlog && backlog->full();
        // With no stop descriptor and no pause, poll is skipped and the loop blocks in read.
        if (paused || stop_fd >= 0) {
            // A negative descriptor is not watched.
            pollfd watched[2] = { { paused ? backlog->wake_fd() : fd, POLLIN, 0 }, { stop_fd, POLLIN, 0 } };
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // A line cut off by the stop is dropped rather than handled half.
            if (watched[1].revents != 0)
                return;
            // After a wake the loop comes back round, because the backlog may still be full.
            if (paused) {
                backlog->clear_wake();
                continue;
            }
        }
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        reader.feed(buffer, static_cast<std::size_t>(count));
    }
    reader.finish();
}

} // namespace vorn_core
