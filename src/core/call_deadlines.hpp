#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/guarded.hpp"
#include "core/pending_calls.hpp"

namespace vorn_lib::core {

// Ends the calls made without waiting once their deadline passes. One thread per supervisor sleeps
// until the earliest deadline among the waiting calls, so a call costs no thread hand-off of its
// own; calls made with a later deadline than the one it sleeps for do not even wake it.
class CallDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    CallDeadlines(std::shared_ptr<Guarded<PendingCalls>> pending, std::shared_ptr<Guarded<std::optional<std::string>>> exit_reason);
    ~CallDeadlines();
    CallDeadlines(const CallDeadlines&) = delete;
    CallDeadlines& operator=(const CallDeadlines&) = delete;

    // The waiting entry of a call was given this deadline: the watcher wakes for it in time.
    void watch(Clock::time_point deadline);

private:
    // What the watcher thread uses, held by the thread itself: a supervisor dropped on that very thread
    // (by an answer it hands out) leaves the thread running on state that is still alive.
    struct State {
        std::shared_ptr<Guarded<PendingCalls>> pending;
        std::shared_ptr<Guarded<std::optional<std::string>>> exit_reason;
        std::mutex mutex;
        std::condition_variable wake;
        Clock::time_point next = Clock::time_point::max();
        bool stop = false;

        void run();
        // Answers every entry whose deadline has passed; the earliest deadline still waiting.
        Clock::time_point expire(Clock::time_point now);
    };

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace vorn_lib::core
