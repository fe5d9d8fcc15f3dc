#include "platform/status_icon.hpp"

#include <gtk/gtk.h>

// GtkStatusIcon is deprecated in GTK 3 but is the one X11 tray API that reports left clicks and the
// icon's rectangle.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vorn_lib::platform {

vorn::Result<GObjectPtr<GdkPixbuf>> decode_png(std::span<const uint8_t> png)
{
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return vorn::make_error("无法解码 PNG");
    GError* error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error)
        && gdk_pixbuf_loader_close(loader.get(), &error);
    if (!written) {
        std::string text = error ? error->message : "无法解码 PNG";
        g_clear_error(&error);
        return vorn::make_error(text);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf)
        return vorn::make_error("无法解码 PNG");
    return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

StatusIcon::StatusIcon(StatusIconOptions options)
    : m_options(std::move(options))
{
}

vorn::Result<std::unique_ptr<StatusIcon>> StatusIcon::create(StatusIconOptions options)
{
    auto pixbuf = VORN_TRY(decode_png(options.png));
    std::unique_ptr<StatusIcon> icon(new StatusIcon(std::move(options)));

    GtkWidget* menu = gtk_menu_new();
    icon->m_menu.reset(GTK_WIDGET(g_object_ref_sink(menu)));
    for (const auto& entry : icon->m_options.menu) {
        GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        if (!entry.id.empty()) {
            g_object_set_data_full(G_OBJECT(item), "vorn-menu-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), icon.get());
            icon->m_items.emplace_back(entry.id, item);
        }
    }
    gtk_widget_show_all(menu);

    const std::string& name = icon->m_options.icon_name;
    bool themed = !name.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str());
    GtkStatusIcon* status_icon = themed ? gtk_status_icon_new_from_icon_name(name.c_str())
                                        : gtk_status_icon_new_from_pixbuf(pixbuf.get());
    if (!status_icon)
        return vorn::make_error("无法创建托盘图标");
    icon->m_icon.reset(status_icon);
    gtk_status_icon_set_name(status_icon, icon->m_options.id.c_str());
    gtk_status_icon_set_title(status_icon, icon->m_options.id.c_str());
    gtk_status_icon_set_tooltip_text(status_icon, icon->m_options.tooltip.c_str());
    g_signal_connect(status_icon, "activate", G_CALLBACK(on_activate), icon.get());
    g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_popup_menu), icon.get());
    gtk_status_icon_set_visible(status_icon, TRUE);
    return icon;
}

StatusIcon::~StatusIcon()
{
    if (m_icon) {
        g_signal_handlers_disconnect_by_data(m_icon.get(), this);
        gtk_status_icon_set_visible(m_icon.get(), FALSE);
    }
    for (auto& [id, item] : m_items)
        g_signal_handlers_disconnect_by_data(item, this);
    if (m_menu)
        gtk_widget_destroy(m_menu.get());
}

void StatusIcon::set_tooltip(const std::string& text)
{
    gtk_status_icon_set_tooltip_text(m_icon.get(), text.c_str());
}

bool StatusIcon::set_item_label(const std::string& id, const std::string& label)
{
    for (auto& [item_id, item] : m_items) {
        if (item_id == id) {
            gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
            return true;
        }
    }
    return false;
}

std::optional<std::string> StatusIcon::item_label(const std::string& id) const
{
    for (const auto& [item_id, item] : m_items)
        if (item_id == id)
            return std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
    return std::nullopt;
}

bool StatusIcon::is_embedded() const
{
    return gtk_status_icon_is_embedded(m_icon.get());
}

std::optional<StatusIconGeometry> StatusIcon::geometry() const
{
    if (!is_embedded())
        return std::nullopt;
    GdkRectangle area {};
    if (!gtk_status_icon_get_geometry(m_icon.get(), nullptr, &area, nullptr))
        return std::nullopt;
    if (area.width <= 1 && area.height <= 1)
        return std::nullopt;
    return StatusIconGeometry { area.x, area.y, area.width, area.height };
}

void StatusIcon::on_activate(GtkStatusIcon*, gpointer self)
{
    auto* icon = static_cast<StatusIcon*>(self);
    if (icon->m_options.on_left_click)
        icon->m_options.on_left_click(icon->geometry());
}

// The menu is placed against the icon's rectangle when it is shown, at its size then, and slides or
// flips to stay on the screen. A position callback measures a relabelled menu by its previous size
// and can push it off the screen's edge.
void StatusIcon::on_popup_menu(GtkStatusIcon* status_icon, guint, guint, gpointer self)
{
    auto* icon = static_cast<StatusIcon*>(self);
    GtkMenu* menu = GTK_MENU(icon->m_menu.get());
    auto area = icon->geometry();
    if (!area) {
        gtk_menu_popup_at_pointer(menu, nullptr);
        return;
    }
    GdkRectangle rect { area->x, area->y, area->width, area->height };
    GdkWindow* root = gdk_screen_get_root_window(gtk_status_icon_get_screen(status_icon));
    gtk_menu_popup_at_rect(menu, root, &rect, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void StatusIcon::on_item_activate(GtkWidget* item, gpointer self)
{
    auto* icon = static_cast<StatusIcon*>(self);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorn-menu-id"));
    if (id && icon->m_options.on_menu_item)
        icon->m_options.on_menu_item(id);
}

} // namespace vorn_lib::platform

G_GNUC_END_IGNORE_DEPRECATIONS
