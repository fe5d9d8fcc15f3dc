#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tray/guarded.hpp"
#include "tray/icon_rect.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_update_state.hpp"

namespace vorn_lib::tray {

// Where relabelling of the tray menu goes; the GTK menu on the main thread, a recorder in tests.
class TrayMenuLabels {
public:
    virtual ~TrayMenuLabels() = default;
    virtual void set_label(TrayMenuItem item, const std::string& label) = 0;
};

// The handles of the nine menu items (separators are not kept).
struct TrayMenuItems {
    std::shared_ptr<TrayMenuLabels> labels;
};

// Shared state of the tray icon and its panel. Each field has a mutex of its own; no operation
// holds two at once. Any thread.
struct TrayState {
    Guarded<std::optional<IconRect>> icon_rect;
    Guarded<std::optional<std::chrono::steady_clock::time_point>> hidden_at;
    Guarded<bool> pinned { false };
    Guarded<TrayUpdateState> update;
    Guarded<std::optional<TrayMenuItems>> menu_items;
};

} // namespace vorn_lib::tray
