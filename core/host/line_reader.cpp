#include "host/line_reader.hpp"

#include <cerrno>
#include <cstring>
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

void read_lines(int fd, LineReader& reader)
{
    char buffer[65536];
    for (;;) {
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
