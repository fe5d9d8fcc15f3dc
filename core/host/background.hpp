#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn_core {

// Threads for work that must not hold the database queue (network, waiting for secrets). All are
// joined at shutdown.
class BackgroundTasks {
public:
    ~BackgroundTasks() { join_all(); }

    void spawn(std::function<void()> work)
    {
        std::lock_guard guard(m_lock);
        m_threads.emplace_back(std::move(work));
    }

    void join_all()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(m_lock);
            threads.swap(m_threads);
        }
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
    }

private:
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

} // namespace vorn_core
