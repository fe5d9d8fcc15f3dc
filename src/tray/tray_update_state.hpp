#pragma once

#include <optional>
#include <string>

#include "tray/tray_menu.hpp"
#include "util/json.hpp"

namespace vorn_lib::tray {

// The panel's copy of the application's update state; stored as given (no clamping, any stage).
struct TrayUpdateState {
    std::optional<std::string> version;
    std::optional<std::string> stage;
    std::optional<double> ratio;
};

// {"version":..,"stage":..,"ratio":..} in that key order; a ratio that is absent or not finite is null.
std::string serialize_tray_update(const TrayUpdateState& state);
// The same as a JSON value, for payloads.
vorn::json tray_update_json(const TrayUpdateState& state);

// The update item's label for the state.
std::string update_menu_text(const TrayUpdateState& state, Language language);

} // namespace vorn_lib::tray
