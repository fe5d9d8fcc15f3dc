#pragma once

#include <cstddef>
#include <mutex>

namespace vorn_core {

// The requests read but not yet run, bounded in count and in bytes. When the shell sends faster than
// the Core works, or stops reading the answers so that the work blocks on its output, the Core stops
// reading its input instead of queueing without end; the pipe then pushes back on the shell.
// Thread-safe: the reader adds and asks, the queues remove.
class RequestBacklog {
public:
    RequestBacklog(std::size_t max_requests, std::size_t max_bytes);
    ~RequestBacklog();

    RequestBacklog(const RequestBacklog&) = delete;
    RequestBacklog& operator=(const RequestBacklog&) = delete;

    void add(std::size_t bytes);
    void remove(std::size_t bytes);

    // True while full; the reader then waits for wake_fd() to become readable and calls clear_wake().
    bool full();
    int wake_fd() const { return m_wake_fd; }
    void clear_wake();

private:
    bool over_limit() const;

    std::size_t m_max_requests;
    std::size_t m_max_bytes;
    std::mutex m_lock;
    std::size_t m_requests = 0;
    std::size_t m_bytes = 0;
    bool m_reader_waiting = false;
    int m_wake_fd = -1;
};

} // namespace vorn_core
