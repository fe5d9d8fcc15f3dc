/*
 * Runs posted tasks one at a time on a worker thread started by the constructor; each task is
 * popped under the mutex and run outside it.
 */
#include "kernel/db_queue.hpp"

namespace vorn_core {

DbQueue::DbQueue()
    : m_thread([this]() { loop(); })
{
}

DbQueue::~DbQueue()
{
    drain_and_stop();
}

void DbQueue::post(std::function<void()> task)
{
    {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void DbQueue::drain_and_stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    // A thread cannot join itself, so when a task calls this, the join is skipped.
    if (m_thread.joinable() && !on_queue_thread())
        m_thread.join();
}

void DbQueue::loop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this]() { return m_stopping || !m_tasks.empty(); });
            // This is reached only when stopping is set and nothing is queued, so tasks posted
            // before drain_and_stop still run.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

} // namespace vorn_core
