#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace vorn_lib::asset_protocol {

// Bounds the bytes of answer bodies in flight across all asset requests. A request takes its share
// before it reads and gives it back when its body is freed, after the web view or the media reader
// has taken it. Requests that do not fit wait their turn in order of arrival; one that finds too many
// waiting, or waits too long, is refused. Any thread.
class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
public:
    struct Limits {
        uint64_t capacity;
        size_t max_waiting;
        std::chrono::milliseconds max_wait;
    };

    // A share of the budget, given back when the last holder drops it.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        uint64_t bytes() const { return m_bytes; }
        // Gives back what the body turned out not to need.
        void shrink_to(uint64_t bytes);

    private:
        friend class BodyBudget;
        Lease(std::shared_ptr<BodyBudget> budget, uint64_t bytes);
        std::shared_ptr<BodyBudget> m_budget;
        uint64_t m_bytes;
    };

    static std::shared_ptr<BodyBudget> create(Limits limits);

    // Waits until the bytes fit (a request larger than the whole budget waits for all of it); nothing
    // when too many requests wait already or the wait ran out.
    std::optional<Lease> acquire(uint64_t bytes);

    uint64_t capacity() const { return m_limits.capacity; }
    uint64_t outstanding() const;
    // The most that was ever outstanding at once.
    uint64_t peak() const;
    size_t waiting() const;

private:
    explicit BodyBudget(Limits limits);
    void give_back(uint64_t bytes);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<uint64_t> m_queue; // tickets of the waiting requests, oldest first
    uint64_t m_next_ticket = 0;
    uint64_t m_outstanding = 0;
    uint64_t m_peak = 0;
};

// The budget of this process's asset answers: 128 MiB in flight, at most 64 requests waiting, each
// for at most 30 seconds.
std::shared_ptr<BodyBudget> asset_body_budget();

} // namespace vorn_lib::asset_protocol
