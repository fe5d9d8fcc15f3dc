#include "host/line_reader.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace vorn_core {

void LineReader::feed(const char* data, std::size_t size)
{
    const char* end = data + size;
    while (data < end) {
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        if (!newline) {
            m_pending.append(data, end);
            return;
        }
        m_pending.append(data, newline);
        std::string line = std::move(m_pending);
        m_pending.clear();
        m_on_line(line);
        data = newline + 1;
    }
}

void LineReader::finish()
{
    if (m_pending.empty())
        return;
    std::string line = std::move(m_pending);
    m_pending.clear();
    m_on_line(line);
}

void read_lines(int fd, LineReader& reader, int stop_fd)
{
    char buffer[65536];
    for (;;) {
        if (stop_fd >= 0) {
            pollfd watched[2] = { { fd, POLLIN, 0 }, { stop_fd, POLLIN, 0 } };
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // A line cut off by the stop is dropped rather than handled half.
            if (watched[1].revents != 0)
                return;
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
