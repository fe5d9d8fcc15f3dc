/*
 * Writes JSON lines to one file descriptor under a mutex, and sends events as notification lines
 * through it.
 */
#include "kernel/line_output.hpp"

#include <cerrno>
#include <unistd.h>

namespace vorn_core {

bool LineOutput::write_line(const json& message)
{
    return write_text(vorn::dump_json(message));
}

bool LineOutput::write_text(std::string line)
{
    // The newline is added before the lock is taken, so that the line and its end go out in the
    // same write loop.
    line += '\n';
    std::lock_guard guard(m_lock);
    if (m_broken)
        return false;
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t count = ::write(m_fd, line.data() + written, line.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // After any failed write other than EINTR, every later write returns false without
            // writing.
            m_broken = true;
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

void EventSink::emit(const std::string& name, json data)
{
    m_output.write_line(
        { { "jsonrpc", "2.0" }, { "method", "event" }, { "params", { { "event", name }, { "data", std::move(data) } } } });
}

} // namespace vorn_core
