#include "core/call_deadlines.hpp"

#include <utility>
#include <vector>

#include "core/core_lines.hpp"

namespace vorn_lib::core {

CallDeadlines::CallDeadlines(std::shared_ptr<Guarded<PendingCalls>> pending,
    std::shared_ptr<Guarded<std::optional<std::string>>> exit_reason)
    : m_pending(std::move(pending))
    , m_exit_reason(std::move(exit_reason))
{
}

CallDeadlines::~CallDeadlines()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void CallDeadlines::watch(Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    if (deadline >= m_next)
        return;
    m_next = deadline;
    // Started with the first call made without waiting: most supervisors in tests never need it.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    lock.unlock();
    m_wake.notify_one();
}

void CallDeadlines::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_next == Clock::time_point::max()) {
            m_wake.wait(lock);
            continue;
        }
        if (m_wake.wait_until(lock, m_next) != std::cv_status::timeout && Clock::now() < m_next)
            continue;
        m_next = Clock::time_point::max();
        lock.unlock();
        auto earliest = expire(Clock::now());
        lock.lock();
        m_next = std::min(m_next, earliest);
    }
}

CallDeadlines::Clock::time_point CallDeadlines::expire(Clock::time_point now)
{
    std::vector<std::pair<uint64_t, AnswerChannel::Sender>> expired;
    auto earliest = Clock::time_point::max();
    {
        std::lock_guard pending_lock(m_pending->mutex);
        for (auto it = m_pending->value.begin(); it != m_pending->value.end();) {
            if (it->second.deadline > now) {
                earliest = std::min(earliest, it->second.deadline);
                ++it;
                continue;
            }
            expired.emplace_back(it->first, std::move(it->second.sender));
            it = m_pending->value.erase(it);
        }
    }
    if (expired.empty())
        return earliest;
    std::optional<std::string> reason;
    {
        std::lock_guard exit_lock(m_exit_reason->mutex);
        reason = m_exit_reason->value;
    }
    for (auto& [id, sender] : expired)
        sender.send(unanswered_response(id, reason));
    return earliest;
}

} // namespace vorn_lib::core
