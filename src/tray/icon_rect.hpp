#pragma once

#include <cstdint>
#include <variant>

namespace vorn_lib::tray {

struct PhysicalRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct LogicalRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The tray icon's rectangle as the icon reports it: physical pixels or logical units.
using IconRect = std::variant<PhysicalRect, LogicalRect>;

} // namespace vorn_lib::tray
