#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/json.hpp"

namespace vorn_lib::core {

using vorn::json;

// A one-shot channel carrying one JSON answer from the reader thread to the waiting caller. The
// receiver wakes when a value arrives or when the sender is dropped without sending.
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
        bool closed = false;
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
            {
                std::lock_guard lock(slot->mutex);
                slot->value = std::move(value);
                slot->closed = true;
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
            }
            slot->ready.notify_one();
        }
        std::shared_ptr<Slot> m_slot;
    };

    class Receiver {
    public:
        // The value, or nothing when the deadline passed or the sender was dropped without a value.
        std::optional<json> wait_until(std::chrono::steady_clock::time_point deadline)
        {
            std::unique_lock lock(m_slot->mutex);
            m_slot->ready.wait_until(lock, deadline, [this] { return m_slot->closed; });
            return std::exchange(m_slot->value, std::nullopt);
        }

    private:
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
