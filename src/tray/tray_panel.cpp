/*
 * Drives the quick panel window labelled "tray" and the main window from tray clicks, and sends
 * events to the pages. A left-button release goes to on_tray_icon_event. It records the icon's
 * rect in TrayState, ignores a click that comes right after a stamped hide, and otherwise toggles
 * the panel. Showing places the panel by the best anchor it can find and emits "tray_opened" with
 * the update state. hide_tray_panel emits "tray_hidden" and may stamp the time that the click rule
 * reads.
 */
#include "tray/tray_panel.hpp"

#include <chrono>

#include "framework/log.hpp"
#include "platform/key_grab_focus.hpp"
#include "platform/panel_window.hpp"
#include "platform/window_backdrop.hpp"
#include "tray/panel_placement.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_state.hpp"

namespace vorn_lib::tray {

using vorn::json;

namespace {

constexpr const char* panel_label = "tray";

json optional_text(const std::optional<std::string>& text)
{
    return text ? json(*text) : json(nullptr);
}

} // namespace

// The check goes byte by byte, so any non-ASCII byte fails it; "tray_opened" passes, "tray opened"
// does not.
bool is_valid_event_name(std::string_view event)
{
    if (event.empty())
        return false;
    for (char c : event) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '/' || c == ':' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

vorn::Result<void> emit_app_event(framework::AppHandle& app, std::string_view event, const json& payload)
{
    if (!is_valid_event_name(event))
        return vorn::make_error("无效的事件名：" + std::string(event));
    app.emit(event, payload);
    return {};
}

std::shared_ptr<framework::Window> create_tray_window(framework::AppHandle& app)
{
    // Returning the existing window means a second call neither duplicates the panel nor reapplies
    // the native adjustments.
    if (auto existing = app.get_window(panel_label))
        return existing;
    framework::AppHandle::WindowOptions options;
    options.label = panel_label;
    options.page = "tray.html";
    options.title = "Vorn";
    options.width = 392;
    options.height = 520;
    options.resizable = false;
    options.visible = false;
    options.hidden_title = true;
    options.transparent = false;
    options.panel = true;
    auto window = app.create_window(options);
    if (!window) {
        framework::logger("vorn_lib::tray")->error("创建托盘快捷面板失败：{}", window.error());
        return nullptr;
    }
    // Native adjustments run only when there is a GTK window; their results are discarded, so a
    // failure there still leaves a usable window.
    if (GtkWindow* native = (*window)->native_window()) {
        (void)platform::apply_panel_adjustments(native);
        (void)platform::install_window_backdrop(native);
        platform::track_key_grab_focus(native);
    }
    return *window;
}

void show_tray_panel(framework::AppHandle& app, std::optional<IconRect> anchor)
{
    auto window = create_tray_window(app);
    if (!window)
        return;
    auto state = app.try_state<TrayState>();
    // Anchor order: the rect passed in, then the icon's live geometry, then the last rect a click
    // stored; it may still be empty, and panel_position receives it as is.
    if (!anchor)
        anchor = live_tray_icon_rect(app);
    if (!anchor && state)
        anchor = state->icon_rect.get();

    auto monitors = panel_monitor_list(window->primary_monitor(), window->available_monitors());
    // When no position comes back, set_position is not called.
    if (auto position = panel_position(anchor, monitors))
        window->set_position(*position);
    window->show();
    window->set_focus();

    // Without TrayState the payload carries an update with all fields absent, which
    // tray_update_json turns into nulls.
    TrayUpdateState update = state ? state->update.get() : TrayUpdateState {};
    (void)emit_app_event(app, "tray_opened", json { { "update", tray_update_json(update) } });
}

void hide_tray_panel(framework::AppHandle& app, HideStamp stamp)
{
    if (auto window = app.get_window(panel_label)) {
        window->hide();
        (void)emit_app_event(app, "tray_hidden", json::object());
    }
    // Only a stamped hide records the time, so the next icon click can be recognised as the one
    // that caused the focus loss.
    if (stamp == HideStamp::With)
        if (auto state = app.try_state<TrayState>())
            state->hidden_at.set(std::chrono::steady_clock::now());
}

void on_tray_icon_event(framework::AppHandle& app, const TrayIconEvent& event)
{
    // Presses, other buttons, double clicks and hover events all return here without effect.
    bool left_click_released = event.kind == TrayIconEvent::Kind::Click
        && event.button == TrayIconEvent::Button::Left && event.state == TrayIconEvent::ButtonState::Up;
    if (!left_click_released)
        return;
    if (auto state = app.try_state<TrayState>()) {
        if (event.rect)
            state->icon_rect.set(event.rect);
        // Checked and cleared under one lock, so a stamp swallows at most one click; a stamp that
        // no longer swallows stays in place.
        bool swallowed = state->hidden_at.with([](auto& hidden_at) {
            if (!hidden_at || !click_swallowed_after_hide(*hidden_at, std::chrono::steady_clock::now()))
                return false;
            hidden_at.reset();
            return true;
        });
        if (swallowed)
            return;
    }
    auto window = app.get_window(panel_label);
    // A click on a visible panel hides it without a stamp, so the next click opens it again at
    // once.
    if (window && window->is_visible()) {
        hide_tray_panel(app, HideStamp::Without);
        return;
    }
    show_tray_panel(app, event.rect);
}

void navigate_main_window(
    framework::AppHandle& app, const std::optional<std::string>& route, const std::optional<std::string>& ask)
{
    auto main = app.get_window("main");
    if (!main)
        return;
    // Unminimized before show so a minimized main window comes back; navigation goes out only when
    // route or ask is given, with a missing one sent as null.
    main->unminimize();
    main->show();
    main->set_focus();
    if (route || ask)
        (void)emit_app_event(app, "tray_navigate", json { { "ask", optional_text(ask) }, { "route", optional_text(route) } });
}

} // namespace vorn_lib::tray
