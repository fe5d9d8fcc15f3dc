#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/updater/updater.hpp"
#include "util/result.hpp"

namespace vorn_lib::update {

// An update found by the last successful check, and its verified cached package if any.
struct PendingUpdate {
    framework::updater::FoundUpdate found_update;
    std::optional<std::filesystem::path> cached_package;
};

// The updater state between commands (managed state, one per process). The slot's mutex is held
// only to take the update out or put it back, never across a wait; the busy flag lets one download
// or install run at a time.
class Pending {
public:
    std::optional<PendingUpdate> take()
    {
        std::lock_guard lock(m_slot_mutex);
        return std::exchange(m_slot, std::nullopt);
    }

    void put(PendingUpdate update)
    {
        std::lock_guard lock(m_slot_mutex);
        m_slot = std::move(update);
    }

    void replace(std::optional<PendingUpdate> update)
    {
        std::lock_guard lock(m_slot_mutex);
        m_slot = std::move(update);
    }

    bool has_update()
    {
        std::lock_guard lock(m_slot_mutex);
        return m_slot.has_value();
    }

    std::optional<std::filesystem::path> cached_package()
    {
        std::lock_guard lock(m_slot_mutex);
        return m_slot ? m_slot->cached_package : std::nullopt;
    }

    std::atomic<bool>& busy_flag() { return m_busy_flag; }

private:
    std::mutex m_slot_mutex;
    std::optional<PendingUpdate> m_slot;
    std::atomic<bool> m_busy_flag { false };
};

// Holds the busy flag for one download or install; clears it on every way out unless kept.
class BusyGuard {
public:
    explicit BusyGuard(Pending& pending)
        : m_pending(&pending)
    {
    }
    BusyGuard(BusyGuard&& other) noexcept
        : m_pending(std::exchange(other.m_pending, nullptr))
    {
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    BusyGuard& operator=(BusyGuard&&) = delete;
    ~BusyGuard()
    {
        if (m_pending)
            m_pending->busy_flag().store(false, std::memory_order_release);
    }

    // A successful install keeps the flag set until the process ends.
    void keep() { m_pending = nullptr; }

private:
    Pending* m_pending;
};

// Takes the busy flag, or fails with "正在处理更新，请稍候" when a download or install runs.
vorn::Result<BusyGuard> update_busy_guard(Pending& pending);

} // namespace vorn_lib::update
