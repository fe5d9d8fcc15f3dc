/*
 * Any thread pushes events under one mutex; a push that finds no drain claimed takes the claim and
 * returns true, so its caller schedules a drain. The main thread calls take_batch until more is
 * false, which releases the claim, and release_drain gives it up early. m_bytes sums name and
 * payload sizes so full() can bound both count and bytes. Each batch and close() wake producers
 * blocked in wait_for_room.
 */
#include "framework/event_queue.hpp"

namespace framework {

bool EventQueue::push(Event event)
{
    std::lock_guard lock(m_mutex);
    m_bytes += event.payload->size() + event.name.size();
    m_events.push_back(std::move(event));
    if (m_drain_claimed)
        return false;
    m_drain_claimed = true;
    return true;
}

bool EventQueue::claim_drain()
{
    std::lock_guard lock(m_mutex);
    if (m_drain_claimed || m_events.empty())
        return false;
    m_drain_claimed = true;
    return true;
}

void EventQueue::release_drain()
{
    std::lock_guard lock(m_mutex);
    m_drain_claimed = false;
}

std::vector<EventQueue::Event> EventQueue::take_batch(bool& more)
{
    std::vector<Event> batch;
    {
        std::lock_guard lock(m_mutex);
        size_t bytes = 0;
        // Limits are checked before each take, so an event larger than kBatchBytes still forms a
        // batch of its own. With 300 KiB events, a batch takes two.
        while (!m_events.empty() && batch.size() < kBatchEvents && bytes < kBatchBytes) {
            auto& event = m_events.front();
            size_t size = event.payload->size() + event.name.size();
            bytes += size;
            m_bytes -= size;
            batch.push_back(std::move(event));
            m_events.pop_front();
        }
        more = !m_events.empty();
        if (!more)
            m_drain_claimed = false;
    }
    m_room.notify_all();
    return batch;
}

void EventQueue::wait_for_room()
{
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [this] { return m_closed || !full(); });
}

bool EventQueue::has_room()
{
    std::lock_guard lock(m_mutex);
    return m_closed || !full();
}

void EventQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_room.notify_all();
}

} // namespace framework
