#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "util/json.hpp"

namespace vorn_lib::core {

using vorn::json;

// A one-shot channel carrying one JSON answer from the reader thread to the waiting caller. The
// receiver wakes when a value arrives or when the sender is dropped without sending. A receiver may
// instead have the value forwarded: the sender hands it to a function on its own thread.
class AnswerChannel {
public:
    class Sender;
    class Receiver;
    static std::pair<Sender, Receiver> make();

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<json> value;
        std::function<void(json)> forward;
        bool closed = false;
        std::atomic<bool> done { false }; // closed, readable without the mutex
    };

public:
    class Sender {
    public:
        Sender() = default;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept
        {
            if (this != &other) {
                close();
                m_slot = std::move(other.m_slot);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { close(); }

        // Delivers the value; the sender is spent afterwards. A receiver that no longer waits drops it.
        void send(json value)
        {
            auto slot = std::move(m_slot);
            if (!slot)
                return;
            std::function<void(json)> forward;
            {
                std::lock_guard lock(slot->mutex);
                forward = std::move(slot->forward);
                if (!forward) {
                    slot->value = std::move(value);
                    slot->closed = true;
                    slot->done.store(true, std::memory_order_release);
                }
            }
            if (forward) {
                try {
                    forward(std::move(value));
                } catch (...) {
                    // The answer could not be handed on; there is nobody else to tell.
                }
                std::lock_guard lock(slot->mutex);
                slot->closed = true;
                slot->done.store(true, std::memory_order_release);
            }
            slot->ready.notify_one();
        }

    private:
        friend class AnswerChannel;
        explicit Sender(std::shared_ptr<Slot> slot)
            : m_slot(std::move(slot))
        {
        }
        void close()
        {
            auto slot = std::move(m_slot);
            if (!slot)
                return;
            {
                std::lock_guard lock(slot->mutex);
                slot->closed = true;
                slot->done.store(true, std::memory_order_release);
            }
            slot->ready.notify_one();
        }
        std::shared_ptr<Slot> m_slot;
    };

    class Receiver {
    public:
        // Has the value forwarded to f instead of kept. Set before the sender can send.
        void forward_to(std::function<void(json)> f)
        {
            std::lock_guard lock(m_slot->mutex);
            m_slot->forward = std::move(f);
        }

        // The value, or nothing when the deadline passed or the sender was dropped without a value.
        std::optional<json> wait_until(std::chrono::steady_clock::time_point deadline)
        {
            // A Core answers a quick call within tens of microseconds: waiting that long awake saves
            // the caller a sleep and a wake-up, which cost more than the answer itself.
            // Only a few callers wait awake at a time, so spinning never takes the processors the
            // Core and the reader thread need.
            if (spinners().fetch_add(1, std::memory_order_relaxed) < max_spinners()) {
                auto spin_end = std::min(deadline, std::chrono::steady_clock::now() + spin_time);
                while (!m_slot->done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spin_end)
                    cpu_relax();
                spinners().fetch_sub(1, std::memory_order_relaxed);
            } else {
                spinners().fetch_sub(1, std::memory_order_relaxed);
            }
            std::unique_lock lock(m_slot->mutex);
            m_slot->ready.wait_until(lock, deadline, [this] { return m_slot->closed; });
            return std::exchange(m_slot->value, std::nullopt);
        }

    private:
        static constexpr std::chrono::microseconds spin_time { 200 };
        static std::atomic<int>& spinners()
        {
            static std::atomic<int> count { 0 };
            return count;
        }
        static int max_spinners()
        {
            static const int limit = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 4);
            return limit;
        }
        static void cpu_relax()
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }

        friend class AnswerChannel;
        explicit Receiver(std::shared_ptr<Slot> slot)
            : m_slot(std::move(slot))
        {
        }
        std::shared_ptr<Slot> m_slot;
    };
};

inline std::pair<AnswerChannel::Sender, AnswerChannel::Receiver> AnswerChannel::make()
{
    auto slot = std::make_shared<Slot>();
    return { Sender(slot), Receiver(slot) };
}

} // namespace vorn_lib::core
