#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "framework/types.hpp"
#include "tray/icon_rect.hpp"

namespace vorn_lib::tray {

// Panel geometry in logical units; multiplied by the chosen monitor's scale factor.
struct PanelGeometry {
    static constexpr double width = 392;
    static constexpr double height = 520;
    static constexpr double margin = 8;
    static constexpr double gap_below_anchor = 6;
    static constexpr double top_offset_without_anchor = 36;
};

// The primary monitor first, then every available one not equal (position, size, scale) to one
// already listed.
std::vector<framework::Monitor> panel_monitor_list(
    const std::optional<framework::Monitor>& primary, const std::vector<framework::Monitor>& available);

// Where the panel's top-left corner goes, in physical pixels, kept within the chosen monitor's work
// area; nullopt when there is no monitor.
std::optional<framework::PhysicalPosition> panel_position(
    const std::optional<IconRect>& anchor, const std::vector<framework::Monitor>& monitors);

// An icon click that follows a focus-loss hide this closely only put the panel away; it must not
// reopen it.
inline constexpr std::chrono::milliseconds click_after_hide_window { 260 };
bool click_swallowed_after_hide(std::chrono::steady_clock::time_point hidden_at, std::chrono::steady_clock::time_point now);

} // namespace vorn_lib::tray
