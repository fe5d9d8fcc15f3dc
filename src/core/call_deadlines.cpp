/*
 * Runs one watcher thread, started on the first watch, that answers calls whose deadline has
 * passed. watch lowers the shared `next` wake time and wakes the thread. run sleeps on the
 * condition variable until `next`, then expires overdue calls without holding its own mutex. The
 * earliest deadline still pending becomes the new wake time. State is shared with the thread, so
 * it stays alive as long as the thread does.
 */
#include "core/call_deadlines.hpp"

#include <utility>
#include <vector>

#include "core/core_lines.hpp"

namespace vorn_lib::core {

CallDeadlines::CallDeadlines(std::shared_ptr<Guarded<PendingCalls>> pending,
    std::shared_ptr<Guarded<std::optional<std::string>>> exit_reason)
    : m_state(std::make_shared<State>())
{
    m_state->pending = std::move(pending);
    m_state->exit_reason = std::move(exit_reason);
}

CallDeadlines::~CallDeadlines()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->wake.notify_one();
    if (m_thread.joinable()) {
        // A thread cannot join itself; when the last owner is dropped on the watcher thread, it is
        // detached and keeps running on its own State until it sees `stop`.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void CallDeadlines::watch(Clock::time_point deadline)
{
    std::unique_lock lock(m_state->mutex);
    // A later or equal deadline needs no wake: the thread rescans at or before `next` and then
    // picks this entry's deadline up from the pending map.
    if (deadline >= m_state->next)
        return;
    m_state->next = deadline;
    // Started with the first call made without waiting: most supervisors in tests never need it.
    if (!m_thread.joinable())
        m_thread = std::thread([state = m_state] { state->run(); });
    lock.unlock();
    m_state->wake.notify_one();
}

void CallDeadlines::State::run()
{
    std::unique_lock lock(mutex);
    while (!stop) {
        if (next == Clock::time_point::max()) {
            wake.wait(lock);
            continue;
        }
        // A wake before `next` (a notify or a spurious one) loops to re-read `next`, which watch
        // may have lowered.
        if (wake.wait_until(lock, next) != std::cv_status::timeout && Clock::now() < next)
            continue;
        // Reset before unlocking, so a watch arriving during expire can still lower `next`; the
        // min afterwards keeps the earlier of that value and what expire found.
        next = Clock::time_point::max();
        lock.unlock();
        auto earliest = expire(Clock::now());
        lock.lock();
        next = std::min(next, earliest);
    }
}

CallDeadlines::Clock::time_point CallDeadlines::State::expire(Clock::time_point now)
{
    std::vector<std::pair<uint64_t, AnswerChannel::Sender>> expired;
    auto earliest = Clock::time_point::max();
    {
        std::lock_guard pending_lock(pending->mutex);
        for (auto it = pending->value.begin(); it != pending->value.end();) {
            if (it->second.deadline > now) {
                earliest = std::min(earliest, it->second.deadline);
                ++it;
                continue;
            }
            expired.emplace_back(it->first, std::move(it->second.sender));
            it = pending->value.erase(it);
        }
    }
    // The exit reason is read only when some entry expired, and read once for all of them.
    if (expired.empty())
        return earliest;
    std::optional<std::string> reason;
    {
        std::lock_guard exit_lock(exit_reason->mutex);
        reason = exit_reason->value;
    }
    // Answers are sent after the pending lock is released.
    for (auto& [id, sender] : expired)
        sender.send(unanswered_response(id, reason));
    return earliest;
}

} // namespace vorn_lib::core
