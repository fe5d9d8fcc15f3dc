#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace framework {

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

// A monitor in physical pixels of the virtual screen.
struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
    // The part that docks and panels leave free; a zero size means the whole monitor.
    PhysicalPosition work_position;
    PhysicalSize work_size;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, DragDrop, Moved, Resized, Destroyed };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Moved;
    std::vector<std::string> paths; // DragDrop: the dropped files
    bool prevent_close = false;     // CloseRequested: set by the handler to keep the window
};

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    int exit_code = 0;
};

enum class PageLoadEvent { Started, Finished };

// One item of a native menu; a separator has no id and no label.
struct MenuItemSpec {
    std::string id;
    std::string label;
    bool enabled = true;
    bool separator = false;
    std::optional<bool> checked;
    bool radio = false; // one of the exclusive choices among its radio neighbours
    std::vector<MenuItemSpec> items; // submenu when not empty
};

} // namespace framework
