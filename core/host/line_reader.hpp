#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>

namespace vorn_core {

class RequestBacklog;

// Splits a byte stream into lines at "\n". A last line without "\n" is still handed on at the end of
// the stream. A line longer than `max_line` is never held whole: its first k_overlong_head bytes are
// kept, the rest is skipped up to its end, and that head goes to `on_overlong`.
class LineReader {
public:
    using OnLine = std::function<void(const std::string&)>;

    // Enough for the members a request line starts with ("id", "jsonrpc", "method").
    static constexpr std::size_t k_overlong_head = 4096;

    explicit LineReader(OnLine on_line, std::size_t max_line = std::numeric_limits<std::size_t>::max(),
        OnLine on_overlong = {})
        : m_on_line(std::move(on_line))
        , m_on_overlong(std::move(on_overlong))
        , m_max_line(max_line)
    {
    }

    void feed(const char* data, std::size_t size);
    void finish();

private:
    void start_skipping(const char* data, std::size_t size);
    void end_line();

    OnLine m_on_line;
    OnLine m_on_overlong;
    std::size_t m_max_line;
    std::string m_pending;
    bool m_skipping = false;
};

// Reads the file descriptor to its end, line by line; or, given a stop_fd, until that one becomes
// readable. While the backlog is full nothing more is read, so a sender faster than the work waits.
void read_lines(int fd, LineReader& reader, int stop_fd = -1, RequestBacklog* backlog = nullptr);

} // namespace vorn_core
