#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "framework/main_thread.hpp"

namespace vorn_lib::platform {

// Runs f on the main thread and waits for its value: at once when already there. nullopt when the
// main loop dropped the call without running it.
template <typename T>
std::optional<T> call_on_main_thread(std::function<T()> f)
{
    if (framework::is_main_thread())
        return f();
    // A promise destroyed unset (the closure freed unrun) reports a broken promise to the waiter.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    framework::run_on_main_thread([promise, f = std::move(f)]() mutable { promise->set_value(f()); });
    promise.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

} // namespace vorn_lib::platform
