#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gobject_ptr.hpp"
#include "platform/status_notifier_item.hpp"
#include "util/result.hpp"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace vorn_lib::platform {

// One entry of the icon's menu; an empty id is a separator.
struct StatusIconMenuEntry {
    std::string id;
    std::string label;
};

// The icon's rectangle in GDK (logical) screen coordinates.
struct StatusIconGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct StatusIconOptions {
    std::string id;      // the icon's own name: the class of its XEmbed window, so tests find it
    std::string title;   // the name trays list and remember the icon by
    std::string tooltip;
    // The themed icon, in the sizes the tray asks for; the PNG stands in when no theme has it.
    std::string icon_name;
    // The theme folder that holds icon_name when the desktop's theme may not, or empty.
    std::string icon_theme_path;
    std::span<const uint8_t> png;
    std::vector<StatusIconMenuEntry> menu;
    std::function<void(const std::string& id)> on_menu_item;
    // Left click (GtkStatusIcon "activate"), with the icon's rectangle when it is embedded.
    std::function<void(std::optional<StatusIconGeometry>)> on_left_click;
    // A StatusNotifierItem host's secondary (middle) click.
    std::function<void()> on_secondary_click;
};

// A tray icon with a right-click menu, carried by the protocol the desktop speaks: a
// StatusNotifierItem while a watcher is on the session bus, the XEmbed system tray (GtkStatusIcon)
// otherwise. Exactly one of the two is shown at a time. It owns the icons and the menu; neither
// copyable nor movable since GTK and GDBus hold `this`. Main thread only.
class StatusIcon {
public:
    static vorn::Result<std::unique_ptr<StatusIcon>> create(StatusIconOptions options);
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    const std::string& id() const { return m_options.id; }
    void set_tooltip(const std::string& text);
    bool set_item_label(const std::string& id, const std::string& label);
    std::optional<std::string> item_label(const std::string& id) const;
    bool is_embedded() const;
    // True while a StatusNotifierItem watcher has taken the item.
    bool uses_status_notifier() const { return m_notifier_registered; }
    // The icon's rectangle; under a StatusNotifierItem host, the point of the last activation (the
    // pointer's when the host gave none). nullopt while the icon sits in no tray (an unembedded icon
    // reports a bogus rectangle).
    std::optional<StatusIconGeometry> geometry() const;

private:
    explicit StatusIcon(StatusIconOptions options);
    void watch_for_notifier_host();
    void start_notifier_item();
    void stop_notifier_item();
    void popup_menu_at(const StatusIconGeometry& area);
    void on_notifier_activate(int x, int y);
    static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    static void on_activate(GtkStatusIcon*, gpointer self);
    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);
    static void on_item_activate(GtkWidget* item, gpointer self);

    StatusIconOptions m_options;
    GObjectPtr<GtkStatusIcon> m_icon;
    GObjectPtr<GtkWidget> m_menu;
    std::vector<std::pair<std::string, GtkWidget*>> m_items; // owned by m_menu
    GObjectPtr<GdkPixbuf> m_pixbuf;
    std::unique_ptr<StatusNotifierItem> m_notifier;
    GObjectPtr<GCancellable> m_registering;
    bool m_notifier_registered = false;
    std::optional<StatusIconGeometry> m_activated_at;
    bool m_activated_at_guessed = false; // taken from the pointer; a host's real point replaces it
    unsigned m_watch = 0;
};

// Decodes PNG bytes.
vorn::Result<GObjectPtr<GdkPixbuf>> decode_png(std::span<const uint8_t> png);

} // namespace vorn_lib::platform
