#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vorn_core {

// Threads for work that must not hold the database queue (network, waiting for secrets). At most
// `limit` run at once; a finished one is joined when the next starts, so its stack does not outlive it.
// All are joined at shutdown.
class BackgroundTasks {
public:
    explicit BackgroundTasks(std::size_t limit = 8)
        : m_limit(limit)
    {
    }
    ~BackgroundTasks() { join_all(); }

    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Starts the work on a thread of its own; false, with nothing started, while `limit` are running.
    bool spawn(std::function<void()> work);
    void join_all();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::size_t m_limit;
    std::mutex m_lock;
    std::list<Task> m_tasks;
};

} // namespace vorn_core
