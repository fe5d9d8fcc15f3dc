#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "tray/icon_rect.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::tray {

// What the tray icon reports.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
    std::optional<IconRect> rect;
};

// Whether a hide records its time for the icon-click rule (only a focus-loss hide does).
enum class HideStamp { Without, With };

// The quick panel window "tray": the existing one, or a new hidden panel. nullptr when it cannot
// be made (logged). Main thread, as everything below.
std::shared_ptr<framework::Window> create_tray_window(framework::AppHandle& app);
void show_tray_panel(framework::AppHandle& app, std::optional<IconRect> anchor);
void hide_tray_panel(framework::AppHandle& app, HideStamp stamp);
void on_tray_icon_event(framework::AppHandle& app, const TrayIconEvent& event);
void navigate_main_window(
    framework::AppHandle& app, const std::optional<std::string>& route, const std::optional<std::string>& ask);

// Sends an event to every page; the name may hold letters, digits, "-", "/", ":" and "_" only.
vorn::Result<void> emit_app_event(framework::AppHandle& app, std::string_view event, const vorn::json& payload);
bool is_valid_event_name(std::string_view event);

} // namespace vorn_lib::tray
