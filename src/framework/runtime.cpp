#include "framework/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace framework {
namespace {

// A pool that grows when every thread is busy and lets idle threads retire, so blocking work
// never waits behind other blocking work.
class Pool {
public:
    void submit(std::function<void()> job)
    {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // An idle thread counts until it wakes: jobs beyond the idle threads that will take them get a
        // thread of their own, so no job waits behind one that blocks.
        if (m_jobs.size() <= m_idle) {
            m_wake.notify_one();
            return;
        }
        ++m_threads;
        lock.unlock();
        std::thread([this] { work(); }).detach();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_jobs.empty()) {
                ++m_idle;
                bool woke = m_wake.wait_for(lock, std::chrono::seconds(10), [this] { return !m_jobs.empty(); });
                --m_idle;
                if (!woke) {
                    --m_threads;
                    return;
                }
            }
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    size_t m_idle = 0;
    size_t m_threads = 0;
};

Pool& pool()
{
    // Never destroyed: detached workers may still hold it while the process ends.
    static auto* instance = new Pool();
    return *instance;
}

} // namespace

void spawn(std::function<void()> task)
{
    pool().submit(std::move(task));
}

void spawn_blocking(std::function<void()> work)
{
    pool().submit(std::move(work));
}

} // namespace framework
