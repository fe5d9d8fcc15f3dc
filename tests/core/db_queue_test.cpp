// The Core's one queue of database work under many callers at once (ThreadSanitizer runs it too).
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "kernel/db_queue.hpp"

namespace {

using vorn_core::DbQueue;

TEST(DbQueue, ManyCallersRunOneAtATimeInTheOrderEachPosted)
{
    constexpr int callers = 8;
    constexpr int tasks = 200;
    DbQueue queue;
    // Touched only by tasks on the queue, so it needs no lock of its own.
    std::vector<std::pair<int, int>> ran;
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, caller] {
            for (int task = 0; task < tasks; ++task) {
                if (task % 2 == 0) {
                    queue.post([&, caller, task] { ran.emplace_back(caller, task); });
                    continue;
                }
                // A task that calls run() again runs that in place instead of waiting on itself.
                size_t size = queue.run([&, caller, task] {
                    return queue.run([&] {
                        ran.emplace_back(caller, task);
                        return ran.size();
                    });
                });
                EXPECT_GT(size, 0u);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    queue.drain_and_stop();

    ASSERT_EQ(ran.size(), size_t(callers * tasks));
    std::vector<int> next(callers, 0);
    for (const auto& [caller, task] : ran) {
        EXPECT_EQ(task, next[caller]) << "caller " << caller;
        next[caller] = task + 1;
    }
}

TEST(DbQueue, StoppingRunsWhatWasPostedFirst)
{
    std::vector<int> ran;
    {
        DbQueue queue;
        for (int task = 0; task < 100; ++task)
            queue.post([&, task] { ran.push_back(task); });
        queue.drain_and_stop();
        EXPECT_EQ(ran.size(), 100u);
    }
    for (int task = 0; task < 100; ++task)
        EXPECT_EQ(ran[task], task);
}

} // namespace
