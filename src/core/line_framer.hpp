#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace vorn_lib::core {

// Splits a byte stream into lines: a line ends at "\n" and a "\r" right before it is dropped; the
// unterminated rest at the end of the stream is the last line. Lines have no length limit.
class LineFramer {
public:
    // Calls on_line(std::string_view) for each complete line; on_line returns false to stop.
    // Returns false when stopped.
    template <typename OnLine>
    bool feed(const char* data, size_t size, OnLine&& on_line)
    {
        while (size > 0) {
            auto* newline = static_cast<const char*>(std::memchr(data, '\n', size));
            if (!newline) {
                m_partial.append(data, size);
                return true;
            }
            size_t length = static_cast<size_t>(newline - data);
            std::string_view line;
            if (m_partial.empty()) {
                line = std::string_view(data, length);
            } else {
                m_partial.append(data, length);
                line = m_partial;
            }
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            bool go_on = on_line(line);
            m_partial.clear();
            data = newline + 1;
            size -= length + 1;
            if (!go_on)
                return false;
        }
        return true;
    }

    // At the end of the stream: hands over the unterminated rest, if any.
    template <typename OnLine>
    bool finish(OnLine&& on_line)
    {
        if (m_partial.empty())
            return true;
        std::string rest = std::move(m_partial);
        m_partial.clear();
        return on_line(std::string_view(rest));
    }

private:
    std::string m_partial;
};

// Reads fd to its end (or until on_line returns false), handing each line to on_line; the
// unterminated rest comes last. Interrupted reads are repeated.
template <typename OnLine>
void read_lines(int fd, size_t buffer_size, OnLine&& on_line)
{
    LineFramer framer;
    std::vector<char> buffer(buffer_size);
    while (true) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            framer.finish(on_line);
            return;
        }
        if (!framer.feed(buffer.data(), static_cast<size_t>(count), on_line))
            return;
    }
}

} // namespace vorn_lib::core
