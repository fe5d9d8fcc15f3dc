#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/types.hpp"

typedef struct _GtkWindow GtkWindow;

namespace framework {

// A top-level window with one web view, known by its label. Main thread only.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    virtual void unminimize() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_focused() const = 0;
    virtual void set_title(const std::string& title) = 0;

    virtual void set_position(PhysicalPosition position) = 0;
    virtual std::optional<PhysicalPosition> outer_position() const = 0;
    virtual std::optional<PhysicalSize> outer_size() const = 0;
    virtual double scale_factor() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    virtual std::vector<Monitor> available_monitors() const = 0;

    // Loads one of the compiled-in pages, e.g. "index.html".
    virtual void navigate_to_page(const std::string& page) = 0;

    // The GTK window, for platform layers that need more than this interface.
    virtual GtkWindow* native_window() const = 0;
};

} // namespace framework
