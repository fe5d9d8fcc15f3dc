/*
 * Serves a StatusNotifierItem on the session bus for a GTK menu and a set of icon pictures. create
 * takes the session connection, exports the item object at a fixed path using the interface parsed
 * from the inline XML, claims a bus name unique to the process, and exports the menu through a
 * dbusmenu server at a second path. Properties are answered from the stored options, with the
 * pixmaps converted to ARGB once and cached, and the host's Activate, ContextMenu and
 * SecondaryActivate calls go to the option callbacks. The owner registers bus_name() with a
 * watcher; the destructor unexports everything create set up.
 */
#include "platform/status_notifier_item.hpp"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>

namespace vorn_lib::platform {

namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

constexpr const char* item_introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info()
{
    // Parsed once on first use and shared by every item; a parse failure makes each call return
    // nullptr, so create then fails. The XML declares one interface, so index 0 is the item
    // interface.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_introspection, nullptr);
    return node ? node->interfaces[0] : nullptr;
}

// One ARGB32 image in network byte order, as the protocol carries pixmaps.
GVariant* argb_pixmap(GdkPixbuf* pixbuf)
{
    // A picture without alpha gets an opaque alpha channel, so every input pixel below is four
    // RGBA bytes; one that has alpha is only referenced.
    GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                 : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    int width = gdk_pixbuf_get_width(rgba.get());
    int height = gdk_pixbuf_get_height(rgba.get());
    int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    // The output is packed with no row padding, e.g. 16x16 gives 1024 bytes, while input rows
    // advance by the row stride, which may be larger than width times four.
    auto* argb = static_cast<guchar*>(g_malloc(size_t(width) * size_t(height) * 4));
    guchar* out = argb;
    for (int row = 0; row < height; ++row) {
        const guchar* in = pixels + size_t(row) * size_t(stride);
        for (int column = 0; column < width; ++column, in += 4, out += 4) {
            // RGBA in, A R G B out: the byte order of big-endian ARGB32.
            out[0] = in[3];
            out[1] = in[0];
            out[2] = in[1];
            out[3] = in[2];
        }
    }
    // The variant takes the buffer and frees it with g_free, so argb must not be freed here.
    GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, size_t(width) * size_t(height) * 4, TRUE,
        g_free, argb);
    return g_variant_new("(ii@ay)", width, height, bytes);
}

GVariant* pixmap_array(const std::vector<GdkPixbuf*>& pixbufs)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    // Null pictures are skipped, so the array can hold fewer entries than the input.
    for (GdkPixbuf* pixbuf : pixbufs)
        if (pixbuf)
            g_variant_builder_add_value(&builder, argb_pixmap(pixbuf));
    // Sinking the floating result gives a full reference, held by m_pixmaps and dropped in the
    // destructor.
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

GVariant* empty_pixmaps()
{
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

} // namespace

StatusNotifierItem::StatusNotifierItem(StatusNotifierItemOptions options)
    : m_options(std::move(options))
{
}

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(StatusNotifierItemOptions options)
{
    // Blocks until connected; the error is discarded and a failure only makes create return
    // nullptr.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusInterfaceInfo* info = item_interface_info();
    if (!connection || !info) {
        if (connection)
            g_object_unref(connection);
        return nullptr;
    }
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(std::move(options)));
    item->m_connection.reset(connection);
    // The pictures are converted once; the raw pointers are cleared as they are needed only now.
    item->m_pixmaps = pixmap_array(item->m_options.icon_pixmaps);
    item->m_options.icon_pixmaps.clear();

    // Static because GDBus keeps the table pointer; no free function is given, since the
    // destructor unregisters the object.
    static const GDBusInterfaceVTable vtable { on_method_call, on_get_property, nullptr, {} };
    item->m_registration
        = g_dbus_connection_register_object(connection, item_path, info, &vtable, item.get(), nullptr, nullptr);
    // Returning here destroys the item, whose destructor still drops the cached pixmaps.
    if (!item->m_registration)
        return nullptr;

    // Each item carries a name of its own; a later item of the same process gets the next number.
    static std::atomic<unsigned> serial { 0 };
    // With process id 4321 and a second item this gives org.kde.StatusNotifierItem-4321-2.
    item->m_bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    // No acquired or lost callbacks are passed, so the outcome of the claim is not observed here.
    item->m_name_owner = g_bus_own_name_on_connection(
        connection, item->m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr, nullptr, nullptr);

    item->m_menu_server.reset(dbusmenu_server_new(menu_path));
    if (item->m_options.menu) {
        // The parsed tree is handed to the server, which keeps its own reference, so the parser's
        // one is released.
        DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(item->m_options.menu);
        dbusmenu_server_set_root(item->m_menu_server.get(), root);
        g_object_unref(root);
    }
    return item;
}

StatusNotifierItem::~StatusNotifierItem()
{
    // The menu server unexports its object when it goes.
    m_menu_server.reset();
    if (m_name_owner)
        g_bus_unown_name(m_name_owner);
    if (m_registration)
        g_dbus_connection_unregister_object(m_connection.get(), m_registration);
    if (m_pixmaps)
        g_variant_unref(m_pixmaps);
}

void StatusNotifierItem::set_tooltip(const std::string& text)
{
    // An unchanged text emits nothing.
    if (m_options.tooltip == text)
        return;
    m_options.tooltip = text;
    // The signal carries no values; hosts read the new ToolTip property back through
    // on_get_property.
    emit_signal("NewToolTip");
}

void StatusNotifierItem::emit_signal(const char* name)
{
    // No destination: the signal is broadcast to every listener on the bus.
    g_dbus_connection_emit_signal(m_connection.get(), nullptr, item_path, item_interface, name, nullptr, nullptr);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, void* self)
{
    auto* item = static_cast<StatusNotifierItem*>(self);
    std::string name = method;
    // Scroll's arguments are (is), not (ii), so it is answered before the parsing below.
    if (name == "Scroll") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    int x = 0, y = 0;
    // GDBus checks calls against the interface info, so the methods reaching here take two int32
    // arguments.
    g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: the handlers may pop a menu or show a window.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const auto& options = item->m_options;
    if (name == "Activate" && options.on_activate)
        options.on_activate(x, y);
    else if (name == "ContextMenu" && options.on_context_menu)
        options.on_context_menu(x, y);
    else if (name == "SecondaryActivate" && options.on_secondary_activate)
        options.on_secondary_activate(x, y);
}

GVariant* StatusNotifierItem::on_get_property(
    GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, void* self)
{
    auto* item = static_cast<StatusNotifierItem*>(self);
    const auto& options = item->m_options;
    std::string name = property;
    if (name == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (name == "Id")
        return g_variant_new_string(options.id.c_str());
    if (name == "Title")
        return g_variant_new_string(options.title.c_str());
    if (name == "Status")
        return g_variant_new_string("Active");
    if (name == "WindowId")
        return g_variant_new_int32(0);
    if (name == "IconName")
        return g_variant_new_string(options.icon_name.c_str());
    if (name == "IconThemePath")
        return g_variant_new_string(options.icon_theme_path.c_str());
    // GDBus takes ownership of the returned value, so a new reference is given and the cache
    // survives.
    if (name == "IconPixmap")
        return g_variant_ref(item->m_pixmaps);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
        return empty_pixmaps();
    if (name == "OverlayIconName" || name == "AttentionIconName")
        return g_variant_new_string("");
    // The tooltip tuple: icon name, no pixmaps, the tooltip text as its title and an empty
    // description.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", options.icon_name.c_str(), empty_pixmaps(), options.tooltip.c_str(), "");
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (name == "Menu")
        return g_variant_new_object_path(menu_path);
    // Every property in the XML is answered above, so only names outside it fall through here.
    return nullptr;
}

} // namespace vorn_lib::platform
