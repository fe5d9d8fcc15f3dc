#include "host/background.hpp"

#include <system_error>

namespace vorn_core {

bool BackgroundTasks::spawn(std::function<void()> work)
{
    std::list<Task> done;
    bool started = false;
    {
        std::lock_guard guard(m_lock);
        for (auto task = m_tasks.begin(); task != m_tasks.end();) {
            auto next = std::next(task);
            if (task->finished->load())
                done.splice(done.end(), m_tasks, task);
            task = next;
        }
        if (m_tasks.size() < m_limit) {
            auto finished = std::make_shared<std::atomic<bool>>(false);
            try {
                std::thread thread([work = std::move(work), finished]() {
                    work();
                    finished->store(true);
                });
                m_tasks.push_back({ std::move(thread), std::move(finished) });
                started = true;
            } catch (const std::system_error&) {
                // The system has no thread to give: the work is refused like one over the limit.
            }
        }
    }
    // A finished task has only its return left, so these joins are short; they run outside the lock.
    for (auto& task : done)
        task.thread.join();
    return started;
}

void BackgroundTasks::join_all()
{
    std::list<Task> tasks;
    {
        std::lock_guard guard(m_lock);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        if (task.thread.joinable())
            task.thread.join();
}

} // namespace vorn_core
