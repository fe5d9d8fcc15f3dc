/*
 * Shared by tests that run one method against a Core. Eight threads each make 125 calls, and the
 * Core is killed with SIGKILL once 100 have finished. The collected answers are then checked for
 * count, distinct ids, duration and error code before a restart shows the Core serving again.
 * Answers and the longest duration are gathered under one mutex, while done is atomic so the main
 * thread can poll it without that lock.
 */
#pragma once

#include <atomic>
#include <csignal>
#include <set>

#include "bridge_fixture.hpp"

namespace bridge_test {

// SIGKILL while 1,000 calls from 8 threads are in flight: each call returns once with its own answer
// or the exit answer, none waits past its time-out, and a restart brings the Core back.
inline void kill_during_calls(BridgeTest& test, CoreProcess& core, const char* method)
{
    constexpr int threads = 8, per_thread = 125;
    constexpr auto timeout = 10s;
    std::atomic<int> done { 0 };
    std::mutex mutex;
    std::vector<json> answers;
    std::chrono::steady_clock::duration longest {};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                auto begun = std::chrono::steady_clock::now();
                json answer = core.call(method, json::object(), timeout);
                auto took = std::chrono::steady_clock::now() - begun;
                std::lock_guard lock(mutex);
                answers.push_back(std::move(answer));
                longest = std::max(longest, took);
                ++done;
            }
        });
    }
    // Killing only after 100 calls have returned is what makes served at least 100 below.
    ASSERT_TRUE(eventually([&] { return done.load() >= 100; }));
    auto pid = vorn_lib::core::core_status(core)["pid"].get<uint64_t>();
    ASSERT_GT(pid, 0u);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (auto& caller : callers)
        caller.join();

    ASSERT_EQ(answers.size(), size_t(threads * per_thread));
    // 2 s of slack over the 10 s time-out allows for scheduling; any call waiting longer than that
    // was stuck past its time-out.
    EXPECT_LT(longest, timeout + 2s);
    std::set<uint64_t> ids;
    int served = 0, refused = 0;
    for (auto& answer : answers) {
        // Each answer carries its call's id, so 1000 distinct ids in the set mean every call got
        // an answer of its own.
        ids.insert(answer["id"].get<uint64_t>());
        if (answer.contains("result")) {
            ++served;
            continue;
        }
        ++refused;
        EXPECT_EQ(answer["error"]["data"]["code"], "core_exited") << answer.dump();
    }
    EXPECT_EQ(ids.size(), answers.size()); // no answer reached two calls
    EXPECT_GE(served, 100);
    EXPECT_GT(refused, 0);

    // Waiting for an emitted event lets the exit report set exit_reason before it is checked and
    // the Core restarted.
    auto events = test.m_app->wait_for_events(1);
    ASSERT_TRUE(core.exit_reason());
    ASSERT_TRUE(vorn_lib::core::restart_core_locked(core));
    EXPECT_TRUE(core.call(method, json::object(), timeout).contains("result"));
}

} // namespace bridge_test
