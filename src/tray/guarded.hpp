#pragma once

#include <mutex>
#include <utility>

namespace vorn_lib::tray {

// A value behind a mutex of its own, held only for the copy, the store or the short step given.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

    template <typename F>
    auto with(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

} // namespace vorn_lib::tray
