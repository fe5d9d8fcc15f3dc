#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gobject_ptr.hpp"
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
    std::string id;      // the icon's name; also its title, so tests find its window
    std::string tooltip;
    // The themed icon, in the sizes the tray asks for; the PNG stands in when no theme has it.
    std::string icon_name;
    std::span<const uint8_t> png;
    std::vector<StatusIconMenuEntry> menu;
    std::function<void(const std::string& id)> on_menu_item;
    // Left click (GtkStatusIcon "activate"), with the icon's rectangle when it is embedded.
    std::function<void(std::optional<StatusIconGeometry>)> on_left_click;
};

// A tray icon over the XEmbed system tray (GtkStatusIcon) with a right-click menu. It owns the icon
// and the menu; neither copyable nor movable since GTK holds `this`. Main thread only.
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
    // nullopt while the icon sits in no tray (an unembedded icon reports a bogus rectangle).
    std::optional<StatusIconGeometry> geometry() const;

private:
    explicit StatusIcon(StatusIconOptions options);
    static void on_activate(GtkStatusIcon*, gpointer self);
    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);
    static void on_item_activate(GtkWidget* item, gpointer self);

    StatusIconOptions m_options;
    GObjectPtr<GtkStatusIcon> m_icon;
    GObjectPtr<GtkWidget> m_menu;
    std::vector<std::pair<std::string, GtkWidget*>> m_items; // owned by m_menu
};

// Decodes PNG bytes.
vorn::Result<GObjectPtr<GdkPixbuf>> decode_png(std::span<const uint8_t> png);

} // namespace vorn_lib::platform
