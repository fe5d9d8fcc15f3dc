/*
 * Tests how panel_position places the panel: it picks a monitor from the icon's centre, scales by
 * that monitor's factor and clamps the panel into its work area. It also tests that
 * panel_monitor_list puts the primary monitor first and drops duplicates, and that
 * click_swallowed_after_hide applies a fixed time window after a hide. Each table runs through one
 * loop, and SCOPED_TRACE names the failing case.
 */
#include <gtest/gtest.h>

#include "tray/panel_placement.hpp"

using namespace vorn_lib::tray;
using framework::Monitor;
using framework::PhysicalPosition;
using namespace std::chrono_literals;

namespace {

// Sets only the full monitor rectangle and the scale; cases that need a work area pass the result
// through with_work_area.
Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale)
{
    Monitor m;
    m.position = { x, y };
    m.size = { w, h };
    m.scale_factor = scale;
    return m;
}

// Takes the monitor by value and returns the edited copy, so it can wrap a monitor(...) call
// inline in the case table.
Monitor with_work_area(Monitor m, int32_t x, int32_t y, uint32_t w, uint32_t h)
{
    m.work_position = { x, y };
    m.work_size = { w, h };
    return m;
}

} // namespace

// In the two rounding cases the width 401 puts the icon's centre on a half, 200.5, and the origin
// -401 puts it on -400.5, one of each sign. In the bar-icon case the icon's y of 770 lies below
// the 768-high work area but inside the 800-high monitor. So the full monitor, not its work area,
// has to decide which monitor holds the centre.
TEST(PanelPosition, PlacesThePanelByAnchorMonitorAndClamping)
{
    struct Case {
        const char* name;
        std::optional<IconRect> anchor;
        std::vector<Monitor> monitors;
        PhysicalPosition expected;
    };
    // The logical anchor {1500, 0, 22, 12} on a scale-2 monitor becomes the physical {3000, 0, 44,
    // 24} of the first case, so it expects the same {2224, 36}. In the right-edge case the centre
    // is 1270 + 20 / 2 = 1280, exactly the first monitor's x + width, so the second monitor is
    // chosen.
    const Case cases[] = {
        { "icon at the right edge of a scale-2 screen is clamped", PhysicalRect { 3000, 0, 44, 24 },
            { monitor(0, 0, 3024, 1964, 2) }, { 2224, 36 } },
        { "no anchor: centred near the top", std::nullopt, { monitor(0, 0, 2880, 1800, 2) }, { 1048, 72 } },
        { "scale 0 counts as 1", std::nullopt, { monitor(0, 0, 1280, 800, 0) }, { 444, 36 } },
        { "negative scale counts as 1", PhysicalRect { 600, 0, 24, 24 }, { monitor(0, 0, 1280, 800, -2) },
            { 416, 30 } },
        { "centre on no monitor: the first one, clamped onto it", PhysicalRect { 5000, 5000, 20, 20 },
            { monitor(0, 0, 1280, 800, 1), monitor(1280, 0, 1280, 800, 1) }, { 880, 272 } },
        { "the monitor holding the centre", PhysicalRect { 2000, 0, 24, 24 },
            { monitor(0, 0, 1280, 800, 1), monitor(1280, 0, 1920, 1080, 1) }, { 1816, 30 } },
        { "monitor right edge is exclusive", PhysicalRect { 1270, 0, 20, 20 },
            { monitor(0, 0, 1280, 800, 1), monitor(1280, 0, 1280, 800, 1) }, { 1288, 26 } },
        { "logical anchor scaled by the first monitor", LogicalRect { 1500, 0, 22, 12 },
            { monitor(0, 0, 3024, 1964, 2) }, { 2224, 36 } },
        { "logical anchor with scale 0 taken as 1", LogicalRect { 600, 0, 24, 24 },
            { monitor(0, 0, 1280, 800, 0) }, { 416, 30 } },
        { "monitor smaller than the panel: top-left margin", std::nullopt, { monitor(100, 50, 300, 400, 1) },
            { 108, 58 } },
        { "halves round away from zero", PhysicalRect { 0, 10, 401, 1 }, { monitor(-1000, 0, 2000, 800, 1) },
            { 5, 17 } },
        { "negative halves round away from zero", PhysicalRect { -401, 10, 1, 1 }, { monitor(-1000, 0, 2000, 800, 1) },
            { -597, 17 } },
        { "a bottom tray's icon: the panel ends above the bar", PhysicalRect { 1200, 770, 24, 24 },
            { with_work_area(monitor(0, 0, 1280, 800, 1), 0, 0, 1280, 768) }, { 880, 240 } },
        { "a top bar: the panel starts below it", std::nullopt,
            { with_work_area(monitor(0, 0, 1280, 800, 1), 0, 40, 1280, 760) }, { 444, 48 } },
        { "a left dock: the panel keeps right of it", PhysicalRect { 10, 0, 20, 20 },
            { with_work_area(monitor(0, 0, 2560, 1600, 2), 128, 0, 2432, 1600) }, { 144, 32 } },
        { "the icon on the bar picks the monitor, not its work area", PhysicalRect { 1500, 770, 24, 24 },
            { with_work_area(monitor(0, 0, 1280, 800, 1), 0, 0, 1280, 768),
                with_work_area(monitor(1280, 0, 1280, 800, 1), 1280, 0, 1280, 768) }, { 1316, 240 } },
        { "an unknown work area is the whole monitor", PhysicalRect { 1200, 770, 24, 24 },
            { with_work_area(monitor(0, 0, 1280, 800, 1), 0, 0, 0, 0) }, { 880, 272 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto position = panel_position(c.anchor, c.monitors);
        // ASSERT rather than EXPECT, since the lines below dereference the optional; every case
        // here has at least one monitor.
        ASSERT_TRUE(position);
        EXPECT_EQ(position->x, c.expected.x);
        EXPECT_EQ(position->y, c.expected.y);
    }
}

TEST(PanelPosition, NoMonitorLeavesThePanelWhereItIs)
{
    // With no monitors there is nothing to clamp into, so the result is empty whether or not an
    // anchor is given.
    EXPECT_FALSE(panel_position(PhysicalRect { 10, 10, 20, 20 }, {}));
    EXPECT_FALSE(panel_position(std::nullopt, {}));
}

TEST(PanelMonitorList, PrimaryFirstAndDuplicatesListedOnce)
{
    auto primary = monitor(0, 0, 1280, 800, 1);
    auto other = monitor(1280, 0, 1280, 800, 1);
    // twin equals primary in every field but name, and it is dropped, so names take no part in
    // spotting duplicates; other stays second because primary goes first wherever it sits in the
    // input.
    auto twin = primary;
    twin.name = "twin";
    auto list = panel_monitor_list(primary, { other, twin, primary });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].position.x, 0);
    EXPECT_EQ(list[1].position.x, 1280);

    // A copy that differs only in scale is kept, so the scale is part of the duplicate comparison;
    // an empty input with no primary gives an empty list.
    auto rescaled = primary;
    rescaled.scale_factor = 2;
    EXPECT_EQ(panel_monitor_list(std::nullopt, { primary, rescaled }).size(), 2u);
    EXPECT_TRUE(panel_monitor_list(std::nullopt, {}).empty());
}

TEST(IconClickRule, SwallowsClicksWithin260msOfAFocusLossHide)
{
    auto hidden = std::chrono::steady_clock::now();
    struct Case {
        std::chrono::steady_clock::duration after;
        bool swallowed;
    };
    // 259999999 ns is swallowed and 260 ms is not, so the window ends just before 260 ms; a click
    // stamped 5 ms before the hide still counts as inside it.
    const Case cases[] = {
        { 0ms, true },
        { 100ms, true },
        { 259999999ns, true },
        { 260ms, false },
        { 300ms, false },
        { 2s, false },
        { -5ms, true },
    };
    // The table has no names, so on failure the offset is streamed in nanoseconds to tell the rows
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(click_swallowed_after_hide(hidden, hidden + c.after), c.swallowed)
            << std::chrono::duration_cast<std::chrono::nanoseconds>(c.after).count();
}
