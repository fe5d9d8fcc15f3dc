#pragma once

#include <functional>
#include <string>

namespace vorn_core {

// Splits a byte stream into lines at "\n". A last line without "\n" is still handed on at the end of
// the stream. Lines have no length limit.
class LineReader {
public:
    explicit LineReader(std::function<void(const std::string&)> on_line)
        : m_on_line(std::move(on_line))
    {
    }

    void feed(const char* data, std::size_t size);
    void finish();

private:
    std::function<void(const std::string&)> m_on_line;
    std::string m_pending;
};

// Reads the file descriptor to its end, line by line; or, given a stop_fd, until that one becomes
// readable.
void read_lines(int fd, LineReader& reader, int stop_fd = -1);

} // namespace vorn_core
