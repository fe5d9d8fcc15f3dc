/*
 * Routes framework events to the shell's behaviour. on_window_event splits windows by label into a
 * tray handler and a main handler. on_menu_event maps menu ids to the tray panel, to quitting, or
 * to navigation of the main window. on_run_event stops the Core on exit and restores the main
 * window on reopen. Shared state is read with try_state, so a state that was never managed falls
 * back to a default. Both quitting paths stop the Core before exiting.
 */
#include "app_events/app_events.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "core/core_process.hpp"
#include "util/utf8.hpp"
#include "grants/allowed.hpp"
#include "grants/path_grants.hpp"
#include "platform/key_grab_focus.hpp"
#include "tray/tray_mode.hpp"
#include "tray/tray_panel.hpp"
#include "tray/tray_state.hpp"

namespace vorn_lib {

namespace {

using framework::RunEventKind;
using framework::WindowEventKind;

// An empty route shows main without navigating; any other value, "__update__" included, is passed
// to navigate_main_window as given.
struct MenuRoute {
    std::string_view id;
    std::string_view route; // empty: no route
};

// Menu ids that bring "main" forward, with the route the page is sent to.
constexpr std::array<MenuRoute, 7> menu_routes { {
    { "open", "" },
    { "dict", "/dict" },
    { "words", "/words" },
    { "review", "/review?run=1" },
    { "import", "/?compose=1" },
    { "update", "__update__" },
    { "settings", "/settings" },
} };

void stop_core(framework::AppHandle& app)
{
    // Without a managed CoreProcess there is nothing to stop.
    if (auto core = app.try_state<core::CoreProcess>())
        core::stop_core_locked(*core);
}

bool panel_pinned(framework::AppHandle& app)
{
    auto state = app.try_state<tray::TrayState>();
    return state && state->pinned.get();
}

void on_tray_window_event(framework::AppHandle& app, framework::Window& window, framework::WindowEvent& event)
{
    if (event.kind == WindowEventKind::CloseRequested) {
        // Closing the tray panel never destroys it; it is only hidden, and without the focus-loss
        // stamp.
        event.prevent_close = true;
        tray::hide_tray_panel(app, tray::HideStamp::Without);
        return;
    }
    if (event.kind != WindowEventKind::Unfocused)
        return;
    // The shortcut's own key grab takes the focus for the length of the press; its handler hides
    // the panel itself, and that hide must not carry the focus-loss stamp.
    if (platform::focus_lost_to_key_grab(window.native_window()))
        return;
    // A pinned panel stays open when it loses focus, and a panel that is already hidden is not
    // hidden again.
    if (panel_pinned(app) || !window.is_visible())
        return;
    tray::hide_tray_panel(app, tray::HideStamp::With);
}

void on_main_window_event(framework::AppHandle& app, framework::Window& window, framework::WindowEvent& event)
{
    if (event.kind == WindowEventKind::DragDrop) {
        std::vector<std::string> texts;
        texts.reserve(event.paths.size());
        // Paths become UTF-8 text first; the same texts are granted in Allowed and then
        // registered.
        for (const auto& path : event.paths)
            texts.push_back(vorn::utf8_lossy(path));
        if (auto allowed = app.try_state<Allowed>())
            allowed->insert_all(texts);
        register_dropped_paths(shared_handle(app), std::move(texts));
        return;
    }
    if (event.kind != WindowEventKind::CloseRequested)
        return;
    auto mode = app.try_state<TrayMode>();
    // With no TrayMode state, closing hides the window instead of exiting.
    bool keep_running = mode ? mode->keep_running.get() : true;
    if (keep_running) {
        event.prevent_close = true;
        window.hide();
        return;
    }
    stop_core(app);
    app.exit(0);
}

} // namespace

void on_menu_event(framework::AppHandle& app, const std::string& id)
{
    // Ids found neither here nor in menu_routes fall through the loop and are ignored.
    if (id == "quick") {
        tray::show_tray_panel(app, std::nullopt);
        return;
    }
    if (id == "quit") {
        stop_core(app);
        app.exit(0);
        return;
    }
    for (const auto& entry : menu_routes) {
        if (entry.id != id)
            continue;
        std::optional<std::string> route;
        if (!entry.route.empty())
            route = std::string(entry.route);
        tray::navigate_main_window(app, route, std::nullopt);
        return;
    }
}

void on_window_event(framework::AppHandle& app, framework::Window& window, framework::WindowEvent& event)
{
    // Only the label "tray" is special; every other window goes to the main handler.
    if (window.label() == "tray")
        on_tray_window_event(app, window, event);
    else
        on_main_window_event(app, window, event);
}

void on_run_event(framework::AppHandle& app, framework::RunEvent& event)
{
    if (event.kind == RunEventKind::Exit) {
        stop_core(app);
        return;
    }
    if (event.kind != RunEventKind::Reopen)
        return;
    // A minimised window is still visible to GTK, yet the learner cannot see it.
    auto main = app.get_window("main");
    // A missing main window also goes through navigate_main_window, with no route.
    if (!main || !main->is_visible() || main->is_minimized())
        tray::navigate_main_window(app, std::nullopt, std::nullopt);
}

} // namespace vorn_lib
