/*
 * Queues deep-link payloads until the main page calls take, then has them emitted directly until
 * reset_ready marks the page as not listening; the queue and the flag share one mutex.
 */
#include "deep_link/pending_deep_links.hpp"

namespace vorn_lib {

PendingDeepLinks::Delivery PendingDeepLinks::deliver(vorn::json payload)
{
    std::lock_guard lock(m_mutex);
    if (m_ready)
        return Delivery::Emit;
    m_links.push_back(std::move(payload));
    return Delivery::Queued;
}

std::vector<vorn::json> PendingDeepLinks::take()
{
    std::lock_guard lock(m_mutex);
    m_ready = true;
    return std::exchange(m_links, {});
}

void PendingDeepLinks::reset_ready()
{
    std::lock_guard lock(m_mutex);
    m_ready = false;
}

bool PendingDeepLinks::ready() const
{
    std::lock_guard lock(m_mutex);
    return m_ready;
}

size_t PendingDeepLinks::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_links.size();
}

} // namespace vorn_lib
