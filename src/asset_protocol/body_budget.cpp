/*
 * Counts the bytes of answer bodies in flight. acquire queues a ticket and waits on the condition
 * variable until that ticket is first in line and its bytes fit, then adds them to the outstanding
 * total and returns a Lease. A lease gives bytes back through give_back when it is shrunk,
 * reassigned or destroyed, and that wakes the waiters. One mutex guards every counter.
 */
#include "asset_protocol/body_budget.hpp"

#include <algorithm>
#include <utility>

namespace vorn_lib::asset_protocol {

BodyBudget::Lease::Lease(std::shared_ptr<BodyBudget> budget, uint64_t bytes)
    : m_budget(std::move(budget))
    , m_bytes(bytes)
{
}

BodyBudget::Lease::Lease(Lease&& other) noexcept
    : m_budget(std::move(other.m_budget))
    , m_bytes(std::exchange(other.m_bytes, 0))
{
}

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        // The share this lease held is given back before it takes over the other's.
        shrink_to(0);
        m_budget = std::move(other.m_budget);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

BodyBudget::Lease::~Lease()
{
    shrink_to(0);
}

void BodyBudget::Lease::shrink_to(uint64_t bytes)
{
    // A moved-from lease has no budget. A lease cannot grow, so an equal or larger size does
    // nothing.
    if (!m_budget || bytes >= m_bytes)
        return;
    m_budget->give_back(m_bytes - bytes);
    m_bytes = bytes;
}

BodyBudget::BodyBudget(Limits limits)
    : m_limits(limits)
{
}

std::shared_ptr<BodyBudget> BodyBudget::create(Limits limits)
{
    // The constructor is private, so make_shared cannot reach it; a shared owner is needed for
    // shared_from_this in acquire.
    return std::shared_ptr<BodyBudget>(new BodyBudget(limits));
}

std::optional<BodyBudget::Lease> BodyBudget::acquire(uint64_t bytes)
{
    // A request larger than the capacity is cut to it. For example, 200 MiB against 128 MiB waits
    // until nothing is outstanding.
    bytes = std::min(bytes, m_limits.capacity);
    std::unique_lock lock(m_mutex);
    if (m_queue.size() >= m_limits.max_waiting)
        return std::nullopt;
    auto ticket = m_queue.insert(m_queue.end(), m_next_ticket++);
    // Only the oldest waiter may proceed, so a small request never passes a larger one ahead of
    // it. On timeout wait_for returns the predicate's last value.
    bool fits = m_changed.wait_for(lock, m_limits.max_wait, [&] {
        return m_queue.begin() == ticket && m_outstanding + bytes <= m_limits.capacity;
    });
    m_queue.erase(ticket);
    // The next in line may fit now, or may have been waiting behind this one.
    m_changed.notify_all();
    if (!fits)
        return std::nullopt;
    m_outstanding += bytes;
    m_peak = std::max(m_peak, m_outstanding);
    lock.unlock();
    return Lease(shared_from_this(), bytes);
}

void BodyBudget::give_back(uint64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // Clamped, so the total never wraps below zero.
        m_outstanding -= std::min(bytes, m_outstanding);
    }
    m_changed.notify_all();
}

uint64_t BodyBudget::outstanding() const
{
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

uint64_t BodyBudget::peak() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

size_t BodyBudget::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

std::shared_ptr<BodyBudget> asset_body_budget()
{
    // A function-local static: built once, on the first call, and shared by every later caller.
    static const auto budget = BodyBudget::create({ 128ull * 1024 * 1024, 64, std::chrono::seconds(30) });
    return budget;
}

} // namespace vorn_lib::asset_protocol
