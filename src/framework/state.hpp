#pragma once

#include <cassert>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace framework {

// Managed state: one instance per type, registered once, looked up by type from any thread.
class StateRegistry {
public:
    // Returns false (and keeps the first instance) when the type is already registered.
    template <typename T>
    bool manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_mutex);
        return m_values.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
    }

    template <typename T>
    std::shared_ptr<T> try_get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Drops every instance. Managed state may hold the application that holds it; whoever is done
    // with the application breaks that cycle here.
    void clear()
    {
        std::unordered_map<std::type_index, std::shared_ptr<void>> values;
        {
            std::lock_guard lock(m_mutex);
            values.swap(m_values);
        }
        // Destroyed outside the lock: a destructor may look up other state.
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace framework
