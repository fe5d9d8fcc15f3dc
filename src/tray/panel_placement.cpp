/*
 * Works out where the tray panel opens and whether an icon click right after a hide should be
 * ignored. panel_monitor_list orders monitors primary first without repeats; panel_position takes
 * that list and an optional icon rectangle, picks the monitor under the icon's centre or else the
 * first, places the panel below the icon or near the top, then clamps it into that monitor's work
 * area. Panel sizes are logical and are scaled by the chosen monitor's factor before use.
 */
#include "tray/panel_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vorn_lib::tray {

using framework::Monitor;

namespace {

// Exact comparison, scale included; two monitors differing only in scale are both kept.
bool same_monitor(const Monitor& a, const Monitor& b)
{
    return a.position.x == b.position.x && a.position.y == b.position.y && a.size.width == b.size.width
        && a.size.height == b.size.height && a.scale_factor == b.scale_factor;
}

// Zero, negative and NaN factors all fall back to 1.
double usable_scale(double scale)
{
    return scale > 0 ? scale : 1.0;
}

// Nearest whole pixel, halves away from zero, saturating.
int32_t to_pixel(double value)
{
    double rounded = std::round(value);
    if (std::isnan(rounded))
        return 0;
    // Values beyond int32 clamp to its ends instead of overflowing the cast.
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

struct PhysicalAnchor {
    double x, y, width, height;
};

PhysicalAnchor to_physical(const IconRect& rect, double scale)
{
    if (auto physical = std::get_if<PhysicalRect>(&rect))
        return { double(physical->x), double(physical->y), double(physical->width), double(physical->height) };
    const auto& logical = std::get<LogicalRect>(rect);
    return { logical.x * scale, logical.y * scale, logical.width * scale, logical.height * scale };
}

// Half-open, so a point on the right or bottom edge belongs to the neighbouring monitor.
bool contains(const Monitor& monitor, double x, double y)
{
    double left = monitor.position.x, top = monitor.position.y;
    return left <= x && x < left + monitor.size.width && top <= y && y < top + monitor.size.height;
}

} // namespace

// Each monitor is checked against those already listed, so the first occurrence and the input
// order survive.
std::vector<Monitor> panel_monitor_list(const std::optional<Monitor>& primary, const std::vector<Monitor>& available)
{
    std::vector<Monitor> list;
    auto add = [&](const Monitor& monitor) {
        for (const auto& listed : list)
            if (same_monitor(listed, monitor))
                return;
        list.push_back(monitor);
    };
    if (primary)
        add(*primary);
    for (const auto& monitor : available)
        add(monitor);
    return list;
}

std::optional<framework::PhysicalPosition> panel_position(
    const std::optional<IconRect>& anchor, const std::vector<Monitor>& monitors)
{
    if (monitors.empty())
        return std::nullopt;
    const Monitor* monitor = &monitors.front();
    double x = 0, y = 0;
    if (!anchor) {
        double s = usable_scale(monitor->scale_factor);
        // Example: a monitor at 0,0, 1920x1080, scale 2 gives x = (1920 - 784) / 2 = 568 and y =
        // 72.
        x = monitor->position.x + (monitor->size.width - PanelGeometry::width * s) / 2;
        y = monitor->position.y + PanelGeometry::top_offset_without_anchor * s;
    } else {
        // A logical rectangle is converted with the first monitor's scale (1 when it reports none).
        auto rect = to_physical(*anchor, usable_scale(monitors.front().scale_factor));
        double cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
        auto found = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) { return contains(m, cx, cy); });
        // An icon centre outside every monitor keeps the first one.
        if (found != monitors.end())
            monitor = &*found;
        double s = usable_scale(monitor->scale_factor);
        x = cx - PanelGeometry::width / 2 * s;
        y = rect.y + rect.height + PanelGeometry::gap_below_anchor * s;
    }
    double s = usable_scale(monitor->scale_factor);
    // Within the work area, so that the panel never covers the tray's own bar.
    bool has_work_area = monitor->work_size.width > 0 && monitor->work_size.height > 0;
    const auto& area_position = has_work_area ? monitor->work_position : monitor->position;
    const auto& area_size = has_work_area ? monitor->work_size : monitor->size;
    double mx = area_position.x, my = area_position.y;
    double mw = area_size.width, mh = area_size.height;
    double margin = PanelGeometry::margin * s;
    double min_x = mx + margin;
    // Continuing the example with the work area equal to the monitor: margin 16, x stays 568
    // within 16..1120, but max_y = 1080 - 1040 - 16 = 24, so y clamps from 72 to 24. std::max
    // keeps each maximum at least its minimum, so an area smaller than the panel pins it at the
    // top-left margin.
    double max_x = std::max(mx + mw - PanelGeometry::width * s - margin, min_x);
    double min_y = my + margin;
    double max_y = std::max(my + mh - PanelGeometry::height * s - margin, min_y);
    return framework::PhysicalPosition { to_pixel(std::clamp(x, min_x, max_x)), to_pixel(std::clamp(y, min_y, max_y)) };
}

bool click_swallowed_after_hide(std::chrono::steady_clock::time_point hidden_at, std::chrono::steady_clock::time_point now)
{
    // A clock that seems to run backwards counts as no time passed.
    auto elapsed = now > hidden_at ? now - hidden_at : std::chrono::steady_clock::duration::zero();
    // Example: a click 100 ms after the hide is swallowed; one at 260 ms or later is not.
    return elapsed < click_after_hide_window;
}

} // namespace vorn_lib::tray
