#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "platform/gobject_ptr.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _DbusmenuServer DbusmenuServer;

namespace vorn_lib::platform {

struct StatusNotifierItemOptions {
    std::string id;
    std::string title;
    std::string tooltip;
    std::string icon_name;                 // a themed icon name, or empty
    std::string icon_theme_path;           // a theme folder of the application's own, or empty
    std::vector<GdkPixbuf*> icon_pixmaps;  // borrowed for the call to create
    GtkWidget* menu = nullptr;             // borrowed; must outlive the item
    // Screen coordinates of the click as the host reports them.
    std::function<void(int x, int y)> on_activate;
    std::function<void(int x, int y)> on_context_menu;
    std::function<void(int x, int y)> on_secondary_activate;
};

// A tray icon carried by the StatusNotifierItem protocol: the item object under its own bus name and
// the menu exported over dbusmenu. Registration with the watcher is the caller's (it needs the name).
// Neither copyable nor movable since GDBus holds `this`. Main thread only.
class StatusNotifierItem {
public:
    // Exports the item and claims its bus name on the session bus; nullptr when the bus is missing.
    static std::unique_ptr<StatusNotifierItem> create(StatusNotifierItemOptions options);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The bus name the watcher is told about.
    const std::string& bus_name() const { return m_bus_name; }
    GDBusConnection* connection() const { return m_connection.get(); }
    void set_tooltip(const std::string& text);

private:
    explicit StatusNotifierItem(StatusNotifierItemOptions options);
    void emit_signal(const char* name);

    static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface,
        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
    static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
        const char* interface, const char* property, GError** error, void* self);

    StatusNotifierItemOptions m_options;
    GVariant* m_pixmaps = nullptr; // a(iiay), owned
    GObjectPtr<GDBusConnection> m_connection;
    GObjectPtr<DbusmenuServer> m_menu_server;
    std::string m_bus_name;
    unsigned m_registration = 0;
    unsigned m_name_owner = 0;
};

} // namespace vorn_lib::platform
