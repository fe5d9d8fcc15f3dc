// The pool for blocking work and the hand-off of results to the main thread, under many senders at
// once: the paths every command answer and Core event takes. ThreadSanitizer runs these too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <glib.h>

#include "framework/main_thread.hpp"
#include "framework/runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Iterates the default main context until done() holds or the generous safety limit passes.
bool run_main_loop_until(const std::function<bool()>& done, std::chrono::seconds safety = 100s)
{
    bool expired = false;
    guint timer = g_timeout_add_seconds(
        static_cast<guint>(safety.count()), [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return done();
}

TEST(Runtime, PoolWorkHandsItsResultToTheMainThreadOnceEach)
{
    framework::set_main_thread();
    constexpr int jobs = 300;
    struct Shared {
        std::vector<long> results = std::vector<long>(jobs, 0); // written on the pool, read on the main thread
        std::vector<int> arrivals = std::vector<int>(jobs, 0); // main thread only
        int arrived = 0;
        bool always_on_main = true;
        std::atomic<int> pool_threads_seen_main { 0 };
    };
    auto shared = std::make_shared<Shared>();
    for (int i = 0; i < jobs; ++i) {
        framework::spawn_blocking([shared, i] {
            if (framework::is_main_thread())
                ++shared->pool_threads_seen_main;
            shared->results[i] = 1000L * i + 7;
            // Some jobs block for a moment, so the pool grows beyond one thread.
            if (i % 10 == 0)
                std::this_thread::sleep_for(1ms);
            framework::run_on_main_thread([shared, i] {
                shared->always_on_main = shared->always_on_main && framework::is_main_thread();
                EXPECT_EQ(shared->results[i], 1000L * i + 7);
                ++shared->arrivals[i];
                ++shared->arrived;
            });
        });
    }
    ASSERT_TRUE(run_main_loop_until([&] { return shared->arrived == jobs; }));
    EXPECT_TRUE(shared->always_on_main);
    EXPECT_EQ(shared->pool_threads_seen_main.load(), 0);
    for (int i = 0; i < jobs; ++i)
        EXPECT_EQ(shared->arrivals[i], 1) << i;
}

} // namespace
