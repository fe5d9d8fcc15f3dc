#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace vorn_core {

// The one queue of database work: tasks run one after another on a single thread, in the order posted.
class DbQueue {
public:
    DbQueue();
    ~DbQueue();

    DbQueue(const DbQueue&) = delete;
    DbQueue& operator=(const DbQueue&) = delete;

    void post(std::function<void()> task);

    // Runs the task on the queue and waits for its value; runs it in place when already on the queue.
    template <typename Task>
    auto run(Task&& task) -> decltype(task())
    {
        if (on_queue_thread())
            return task();
        std::packaged_task<decltype(task())()> packaged(std::forward<Task>(task));
        auto future = packaged.get_future();
        post([&packaged]() { packaged(); });
        return future.get();
    }

    bool on_queue_thread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // Runs what is queued, then ends the thread.
    void drain_and_stop();

private:
    void loop();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace vorn_core
