#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/state.hpp"
#include "framework/types.hpp"
#include "framework/window.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace framework {

using vorn::json;

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

using EventListener = std::function<void(const json& payload)>;
using MenuEventHandler = std::function<void(const std::string& id)>;

// The running application as handlers, commands and plugins see it. emit/emit_to/listen/state are
// safe from any thread; window and menu operations belong to the main thread.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual const AppInfo& info() const = 0;
    virtual StateRegistry& state() = 0;

    template <typename T>
    std::shared_ptr<T> try_state()
    {
        return state().try_get<T>();
    }

    // Sends an event to every page (and to the shell's own listeners).
    virtual void emit(std::string_view event, const json& payload) = 0;
    // Sends an event to the pages of one window label only.
    virtual void emit_to(std::string_view label, std::string_view event, const json& payload) = 0;
    // Waits while the pages are too far behind with their events; a thread that emits many events
    // calls it before each, holding no lock. Returns at once on the main thread.
    virtual void wait_for_event_room() { }
    // True when the main thread runs a GLib main loop that serves fd watches, so a reader there needs
    // no thread of its own.
    virtual bool runs_main_loop() const { return false; }
    // Main thread only: true when the pages have room for more events; else false, and resume runs on
    // the main thread once they have. A reader on the main loop pauses instead of waiting for room.
    virtual bool has_event_room(std::function<void()> resume)
    {
        (void)resume;
        return true;
    }
    // Listens to events sent by pages or by emit; returns an id for unlisten.
    virtual uint64_t listen(std::string event, EventListener listener) = 0;
    virtual void unlisten(uint64_t id) = 0;

    // Main thread only.
    virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;
    // Creates a window at run time showing a compiled-in page.
    struct WindowOptions {
        std::string label;
        std::string page;
        std::string title;
        uint32_t width = 800;
        uint32_t height = 600;
        bool resizable = true;
        bool visible = true;
        bool decorations = true;
        bool hidden_title = false;
        bool transparent = false;
        bool panel = false; // keep-above, sticky, skip taskbar and pager, utility type hint, no buttons
    };
    virtual vorn::Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
    // Handles menu clicks of every menu (application, tray, context).
    virtual void on_menu_event(MenuEventHandler handler) = 0;
    // Menus that pages built through the menu module, by resource id. Main thread only.
    virtual bool has_menu(uint32_t rid) = 0;
    // Pops a page-built menu up over a window, at a logical position or at the pointer.
    virtual vorn::Result<void> popup_menu(uint32_t rid, const std::string& window_label,
        std::optional<LogicalPosition> position) = 0;
    // Builds a native GtkMenu (as GtkWidget*) from items; clicks reach the menu-event handler.
    virtual void* build_native_menu(const std::vector<MenuItemSpec>& items) = 0;

    virtual void exit(int code) = 0;
    // Replaces the process by a new one of the same executable and arguments.
    virtual void restart() = 0;
};

// The app lives as long as the process runs its loop; tasks and handlers share it without owning it.
inline std::shared_ptr<AppHandle> shared_handle(AppHandle& app)
{
    return std::shared_ptr<AppHandle>(&app, [](AppHandle*) { });
}

} // namespace framework
