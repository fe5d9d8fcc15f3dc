#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/main_thread.hpp"

namespace bridge_test {

using vorn::json;

struct EmittedEvent {
    std::string event;
    json payload;
    bool on_main_thread = false;
};

// An application handle without windows that records every emitted event. With VORN_TEST_MAIN_LOOP set
// it says that a main loop runs (the test runs one), so the Core's output is read there.
class FakeApp final : public framework::AppHandle {
public:
    const framework::AppInfo& info() const override { return m_info; }
    framework::StateRegistry& state() override { return m_state; }

    void emit(std::string_view event, const json& payload) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({ std::string(event), payload, framework::is_main_thread() });
        }
        m_changed.notify_all();
    }
    void emit_to(std::string_view, std::string_view event, const json& payload) override { emit(event, payload); }
    uint64_t listen(std::string, framework::EventListener) override { return 0; }
    void unlisten(uint64_t) override { }
    std::shared_ptr<framework::Window> get_window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<framework::Window>> windows() override { return {}; }
    vorn::Result<std::shared_ptr<framework::Window>> create_window(const WindowOptions&) override
    {
        return vorn::make_error("no windows here");
    }
    void on_menu_event(framework::MenuEventHandler) override { }
    bool has_menu(uint32_t) override { return false; }
    vorn::Result<void> popup_menu(uint32_t, const std::string&, std::optional<framework::LogicalPosition>) override
    {
        return vorn::make_error("no menus here");
    }
    void* build_native_menu(const std::vector<framework::MenuItemSpec>&) override { return nullptr; }
    void exit(int) override { }
    void restart() override { }
    bool runs_main_loop() const override { return m_main_loop; }
    bool has_event_room(std::function<void()> resume) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_room || m_events.size() < *m_room)
            return true;
        m_paused.push_back(std::move(resume));
        return false;
    }

    // The pages have room until this many events were emitted in all (none: no limit). Readers paused
    // for room resume on the main loop once there is room.
    void limit_event_room(std::optional<size_t> total)
    {
        std::vector<std::function<void()>> paused;
        {
            std::lock_guard lock(m_mutex);
            m_room = total;
            if (!m_room || m_events.size() < *m_room)
                paused = std::exchange(m_paused, {});
        }
        for (auto& resume : paused)
            framework::run_on_main_thread(std::move(resume));
    }

    std::vector<EmittedEvent> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // Waits until at least `count` events were emitted; returns them.
    std::vector<EmittedEvent> wait_for_events(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    framework::AppInfo m_info { "Vorn", "0.2.3-test", "app.vorn" };
    const bool m_main_loop = std::getenv("VORN_TEST_MAIN_LOOP") != nullptr;
    std::optional<size_t> m_room;
    std::vector<std::function<void()>> m_paused;
    framework::StateRegistry m_state;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<EmittedEvent> m_events;
};

} // namespace bridge_test
