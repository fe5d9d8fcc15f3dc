#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"

// An application without GTK for the handlers' rules: windows record what was done to them, events
// and the exit request are recorded.
class FakeWindow : public framework::Window {
public:
    // Starts visible unless told otherwise; create_window passes the requested visibility through.
    explicit FakeWindow(std::string label, bool visible = true)
        : m_label(std::move(label))
        , visible(visible)
    {
    }

    const std::string& label() const override { return m_label; }
    void show() override
    {
        visible = true;
        calls.push_back("show");
    }
    void hide() override
    {
        visible = false;
        calls.push_back("hide");
    }
    void set_focus() override { calls.push_back("focus"); }
    void unminimize() override
    {
        minimized = false;
        calls.push_back("unminimize");
    }
    bool is_visible() const override { return visible; }
    bool is_minimized() const override { return minimized; }
    // Never reports focus, has no outer size and no current monitor. Placement code therefore has
    // only primary_monitor and available_monitors to work with.
    bool is_focused() const override { return false; }
    void set_title(const std::string&) override { }
    void set_position(framework::PhysicalPosition p) override
    {
        position = p;
        calls.push_back("move");
    }
    std::optional<framework::PhysicalPosition> outer_position() const override { return position; }
    std::optional<framework::PhysicalSize> outer_size() const override { return std::nullopt; }
    double scale_factor() const override { return 1; }
    std::optional<framework::Monitor> current_monitor() const override { return std::nullopt; }
    std::optional<framework::Monitor> primary_monitor() const override { return primary; }
    std::vector<framework::Monitor> available_monitors() const override { return monitors; }
    void navigate_to_page(const std::string&) override { }
    GtkWindow* native_window() const override { return nullptr; }

    std::string m_label;
    bool visible;
    bool minimized = false;
    std::optional<framework::PhysicalPosition> position;
    std::optional<framework::Monitor> primary;
    std::vector<framework::Monitor> monitors;
    // Records, in order, the names "show", "hide", "focus", "unminimize" and "move". set_title and
    // navigate_to_page record nothing.
    std::vector<std::string> calls;
};

class FakeApp : public framework::AppHandle {
public:
    struct Event {
        std::string name;
        vorn::json payload;
    };

    const framework::AppInfo& info() const override { return m_info; }
    // Counts each lookup, so a test can wait for a background task that reads state.
    framework::StateRegistry& state() override
    {
        ++state_lookups;
        return m_state;
    }
    void emit(std::string_view event, const vorn::json& payload) override
    {
        events.push_back({ std::string(event), payload });
    }
    // Ignores the target window and records the event as a broadcast.
    void emit_to(std::string_view, std::string_view event, const vorn::json& payload) override { emit(event, payload); }
    uint64_t listen(std::string, framework::EventListener) override { return 1; }
    void unlisten(uint64_t) override { }
    std::shared_ptr<framework::Window> get_window(std::string_view label) override
    {
        auto it = windows_by_label.find(std::string(label));
        return it == windows_by_label.end() ? nullptr : it->second;
    }
    // Always empty; lookups go through get_window and windows_by_label instead.
    std::vector<std::shared_ptr<framework::Window>> windows() override { return {}; }
    // Records the options, then builds a FakeWindow with the requested label and visibility and
    // stores it under that label. A second window with the same label replaces the first. It never
    // fails.
    vorn::Result<std::shared_ptr<framework::Window>> create_window(const WindowOptions& options) override
    {
        created.push_back(options);
        auto window = std::make_shared<FakeWindow>(options.label, options.visible);
        window->monitors = monitors;
        windows_by_label[options.label] = window;
        return window;
    }
    void on_menu_event(framework::MenuEventHandler) override { }
    bool has_menu(uint32_t) override { return false; }
    vorn::Result<void> popup_menu(uint32_t, const std::string&, std::optional<framework::LogicalPosition>) override
    {
        return {};
    }
    void* build_native_menu(const std::vector<framework::MenuItemSpec>&) override { return nullptr; }
    void exit(int code) override { exit_code = code; }
    void restart() override { }

    std::shared_ptr<FakeWindow> add_window(const std::string& label, bool visible = true)
    {
        auto window = std::make_shared<FakeWindow>(label, visible);
        window->monitors = monitors;
        windows_by_label[label] = window;
        return window;
    }
    // The static_cast holds for windows stored by add_window or create_window, since both store
    // FakeWindows. It returns null for an unknown label.
    FakeWindow* window(const std::string& label)
    {
        return static_cast<FakeWindow*>(get_window(label).get());
    }
    std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (const auto& e : events)
            names.push_back(e.name);
        return names;
    }

    framework::AppInfo m_info { "Vorn", "0.2.3", "app.vorn" };
    framework::StateRegistry m_state;
    std::map<std::string, std::shared_ptr<framework::Window>> windows_by_label;
    std::vector<framework::Monitor> monitors;
    std::vector<WindowOptions> created;
    std::vector<Event> events;
    std::optional<int> exit_code;
    // Atomic because the drop handler's registration task reads state off the test thread.
    std::atomic<int> state_lookups { 0 };
};
