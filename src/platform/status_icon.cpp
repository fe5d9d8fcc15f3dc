#include "platform/status_icon.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// GtkStatusIcon is deprecated in GTK 3 but is the one X11 tray API that reports left clicks and the
// icon's rectangle.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vorn_lib::platform {

namespace {

constexpr const char* notifier_watcher_name = "org.kde.StatusNotifierWatcher";

// The sizes panels draw tray icons at; a host picks the nearest, so a 16-px tray gets a sharp one.
constexpr int pixmap_sizes[] = { 16, 22, 24, 32, 48 };

bool has_themed_icon(const std::string& name)
{
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    return !name.empty() && theme && gtk_icon_theme_has_icon(theme, name.c_str());
}

// The icon at every size of pixmap_sizes: from the theme when it has the name, else scaled from the
// compiled-in picture.
std::vector<GObjectPtr<GdkPixbuf>> icon_pixmaps(const std::string& name, GdkPixbuf* fallback)
{
    std::vector<GObjectPtr<GdkPixbuf>> pixmaps;
    bool themed = has_themed_icon(name);
    for (int size : pixmap_sizes) {
        GdkPixbuf* pixbuf = themed ? gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), name.c_str(), size,
                                         GTK_ICON_LOOKUP_FORCE_SIZE, nullptr)
                                   : nullptr;
        if (!pixbuf && fallback)
            pixbuf = gdk_pixbuf_scale_simple(fallback, size, size, GDK_INTERP_HYPER);
        if (pixbuf)
            pixmaps.emplace_back(pixbuf);
    }
    return pixmaps;
}

// A host that does not know where its icon is sends (0, 0), or a point off every monitor.
bool on_some_monitor(int x, int y)
{
    if (x == 0 && y == 0)
        return false;
    GdkDisplay* display = gdk_display_get_default();
    int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
        GdkRectangle area {};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height)
            return true;
    }
    return false;
}

GdkDevice* default_pointer()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

std::optional<StatusIconGeometry> pointer_point()
{
    GdkDevice* pointer = default_pointer();
    if (!pointer)
        return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return StatusIconGeometry { x, y, 0, 0 };
}

// GTK takes a menu's grab from the event that asked for it. A host's D-Bus call brings none, so a
// press of the pointer stands in for it.
GdkEvent* menu_trigger_event(GdkWindow* window)
{
    if (GdkEvent* current = gtk_get_current_event())
        return current;
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = GDK_BUTTON_SECONDARY;
    if (GdkDevice* pointer = default_pointer())
        gdk_event_set_device(event, pointer);
    return event;
}

// GtkPlug's unmap leaves out GtkWindow's, which settles the resizes the window still awaits (each froze
// the window's updates). A plug unrealized with one pending (hidden, renamed, or made anew by GTK for
// another tray) carries the count to its next window, which then thaws its updates once more than they
// were frozen as it docks: a Gdk-CRITICAL. GtkWindow's own unmap settles them while the window is there.
void settle_pending_resizes(GtkWidget* plug, gpointer)
{
    GdkDisplay* display = gtk_widget_get_display(plug);
    gdk_x11_display_error_trap_push(display);
    GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_WINDOW))->unmap(plug);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// The plug the icon docks with: GtkStatusIcon makes and realizes it with the icon, and keeps it for the
// icon's life.
GtkWidget* tray_plug(GtkStatusIcon* icon)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        return nullptr;
    GdkWindow* window = gdk_x11_window_lookup_for_display(display, gtk_status_icon_get_x11_window_id(icon));
    gpointer widget = nullptr;
    if (window)
        gdk_window_get_user_data(window, &widget);
    return widget && GTK_IS_WINDOW(widget) ? GTK_WIDGET(widget) : nullptr;
}

} // namespace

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
    bool themed = has_themed_icon(name);
    GtkStatusIcon* status_icon = themed ? gtk_status_icon_new_from_icon_name(name.c_str())
                                        : gtk_status_icon_new_from_pixbuf(pixbuf.get());
    if (!status_icon)
        return vorn::make_error("无法创建托盘图标");
    icon->m_icon.reset(status_icon);
    icon->m_pixbuf = std::move(pixbuf);
    if (GtkWidget* plug = tray_plug(status_icon))
        g_signal_connect(plug, "unrealize", G_CALLBACK(settle_pending_resizes), nullptr);
    // Hidden until the bus says whether a StatusNotifierItem host is there, so that two icons never show.
    gtk_status_icon_set_visible(status_icon, FALSE);
    gtk_status_icon_set_name(status_icon, icon->m_options.id.c_str());
    gtk_status_icon_set_title(status_icon, icon->m_options.title.c_str());
    gtk_status_icon_set_tooltip_text(status_icon, icon->m_options.tooltip.c_str());
    g_signal_connect(status_icon, "activate", G_CALLBACK(on_activate), icon.get());
    g_signal_connect(status_icon, "popup-menu", G_CALLBACK(on_popup_menu), icon.get());
    icon->watch_for_notifier_host();
    return icon;
}

StatusIcon::~StatusIcon()
{
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    stop_notifier_item();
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
    m_options.tooltip = text;
    gtk_status_icon_set_tooltip_text(m_icon.get(), text.c_str());
    if (m_notifier)
        m_notifier->set_tooltip(text);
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
    if (m_notifier_registered)
        return m_activated_at;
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

void StatusIcon::popup_menu_at(const StatusIconGeometry& area)
{
    GdkRectangle rect { area.x, area.y, area.width, area.height };
    GdkWindow* root = gdk_get_default_root_window();
    GdkEvent* trigger = menu_trigger_event(root);
    gtk_menu_popup_at_rect(
        GTK_MENU(m_menu.get()), root, &rect, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

void StatusIcon::on_notifier_activate(int x, int y)
{
    std::optional<StatusIconGeometry> at;
    if (on_some_monitor(x, y)) {
        at = StatusIconGeometry { x, y, 0, 0 };
        m_activated_at = at;
        m_activated_at_guessed = false;
    } else {
        // The learner just clicked the icon, so it lies by the pointer. That guess serves the shortcut
        // only while no real point is known.
        at = pointer_point();
        if (at && (!m_activated_at || m_activated_at_guessed)) {
            m_activated_at = at;
            m_activated_at_guessed = true;
        }
    }
    if (m_options.on_left_click)
        m_options.on_left_click(at);
}

// The menu is placed against the icon's rectangle when it is shown, at its size then, and slides or
// flips to stay on the screen. A position callback measures a relabelled menu by its previous size
// and can push it off the screen's edge.
void StatusIcon::on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self)
{
    auto* icon = static_cast<StatusIcon*>(self);
    auto area = icon->geometry();
    if (!area) {
        gtk_menu_popup_at_pointer(GTK_MENU(icon->m_menu.get()), nullptr);
        return;
    }
    icon->popup_menu_at(*area);
}

void StatusIcon::on_item_activate(GtkWidget* item, gpointer self)
{
    auto* icon = static_cast<StatusIcon*>(self);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorn-menu-id"));
    if (id && icon->m_options.on_menu_item)
        icon->m_options.on_menu_item(id);
}

void StatusIcon::watch_for_notifier_host()
{
    m_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, notifier_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void StatusIcon::start_notifier_item()
{
    StatusNotifierItemOptions options;
    // Hosts list and remember an item by its id and title: both are the name the learner knows.
    options.id = m_options.title;
    options.title = m_options.title;
    options.tooltip = m_options.tooltip;
    options.menu = m_menu.get();
    // The name lets a host draw the theme's picture at its own size; the panel's process may not see
    // our theme folder unless told, and a host that takes no name draws the pixmaps.
    if (has_themed_icon(m_options.icon_name)) {
        options.icon_name = m_options.icon_name;
        options.icon_theme_path = m_options.icon_theme_path;
    }
    auto pixmaps = icon_pixmaps(m_options.icon_name, m_pixbuf.get());
    for (const auto& pixmap : pixmaps)
        options.icon_pixmaps.push_back(pixmap.get());
    options.on_activate = [this](int x, int y) { on_notifier_activate(x, y); };
    options.on_context_menu = [this](int x, int y) {
        auto at = on_some_monitor(x, y) ? std::optional(StatusIconGeometry { x, y, 0, 0 }) : pointer_point();
        if (at)
            popup_menu_at({ at->x, at->y, 1, 1 });
    };
    options.on_secondary_activate = [this](int, int) {
        if (m_options.on_secondary_click)
            m_options.on_secondary_click();
    };
    m_notifier = StatusNotifierItem::create(std::move(options));
    if (!m_notifier) {
        gtk_status_icon_set_visible(m_icon.get(), TRUE);
        return;
    }
    m_registering.reset(g_cancellable_new());
    g_dbus_connection_call(m_notifier->connection(), notifier_watcher_name, "/StatusNotifierWatcher",
        notifier_watcher_name, "RegisterStatusNotifierItem", g_variant_new("(s)", m_notifier->bus_name().c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_registering.get(), on_registered, this);
}

void StatusIcon::stop_notifier_item()
{
    if (m_registering)
        g_cancellable_cancel(m_registering.get());
    m_registering.reset();
    m_notifier.reset();
    m_notifier_registered = false;
    m_activated_at.reset();
    m_activated_at_guessed = false;
}

void StatusIcon::on_registered(GObject* source, GAsyncResult* result, gpointer self)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply)
        g_variant_unref(reply);
    // A cancelled call belongs to an item already gone, perhaps with its owner.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* icon = static_cast<StatusIcon*>(self);
    icon->m_registering.reset();
    if (error) {
        g_warning("StatusNotifierItem not registered: %s", error->message);
        g_error_free(error);
        icon->stop_notifier_item();
        gtk_status_icon_set_visible(icon->m_icon.get(), TRUE);
        return;
    }
    icon->m_notifier_registered = true;
    gtk_status_icon_set_visible(icon->m_icon.get(), FALSE);
}

void StatusIcon::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self)
{
    auto* icon = static_cast<StatusIcon*>(self);
    icon->stop_notifier_item();
    icon->start_notifier_item();
}

void StatusIcon::on_watcher_vanished(GDBusConnection*, const char*, gpointer self)
{
    auto* icon = static_cast<StatusIcon*>(self);
    icon->stop_notifier_item();
    gtk_status_icon_set_visible(icon->m_icon.get(), TRUE);
}

} // namespace vorn_lib::platform

G_GNUC_END_IGNORE_DEPRECATIONS
