/*
 * Counts the requests that have been queued and not yet run, and blocks the stdin reader through
 * an eventfd while either limit is reached. full marks the reader as waiting. remove writes to the
 * eventfd once the counts fall back under both limits. clear_wake empties the eventfd before the
 * next wait.
 */
#include "kernel/request_backlog.hpp"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace vorn_core {

RequestBacklog::RequestBacklog(std::size_t max_requests, std::size_t max_bytes)
    : m_max_requests(max_requests)
    , m_max_bytes(max_bytes)
    , m_wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

RequestBacklog::~RequestBacklog()
{
    if (m_wake_fd >= 0)
        ::close(m_wake_fd);
}

bool RequestBacklog::over_limit() const
{
    // A count that reaches either maximum counts as over the limit. For example, 1024 queued
    // requests with a maximum of 1024 is full.
    return m_requests >= m_max_requests || m_bytes >= m_max_bytes;
}

void RequestBacklog::add(std::size_t bytes)
{
    std::lock_guard guard(m_lock);
    ++m_requests;
    m_bytes += bytes;
}

void RequestBacklog::remove(std::size_t bytes)
{
    std::lock_guard guard(m_lock);
    --m_requests;
    m_bytes -= bytes;
    // The reader is woken only if it asked and the counts are now under both limits. For example,
    // finishing one of 1024 requests leaves 1023, which writes to the eventfd once.
    if (m_reader_waiting && !over_limit()) {
        m_reader_waiting = false;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake_fd, &one, sizeof one);
    }
}

bool RequestBacklog::full()
{
    std::lock_guard guard(m_lock);
    // Without a wake-up descriptor the reader could not wait: it reads on, unbounded as before.
    m_reader_waiting = m_wake_fd >= 0 && over_limit();
    return m_reader_waiting;
}

void RequestBacklog::clear_wake()
{
    // Reading the eventfd resets its counter to zero, so the next poll blocks until the next
    // wake-up.
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(m_wake_fd, &count, sizeof count);
}

} // namespace vorn_core
