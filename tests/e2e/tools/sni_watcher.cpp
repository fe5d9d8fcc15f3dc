// A StatusNotifierWatcher on the session bus, as panels run it: takes item registrations and prints
// each as one line "registered <service> <sender>" on standard output. Prints "ready" once it owns
// the watcher's name; runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Introspection data; on_bus exports its first interface, so only what is declared here can be
// called or read.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Services from RegisterStatusNotifierItem in call order; entries are only appended, so a repeated
// registration is listed twice.
std::vector<std::string> items;

void on_method_call(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    const char* service = nullptr;
    // Both declared methods take one string, so a single unpack serves either.
    g_variant_get(parameters, "(&s)", &service);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        items.emplace_back(service);
        std::printf("registered %s %s\n", service, sender);
        // When standard output is a pipe it is block-buffered, so without the flush the line could
        // wait while the test reads.
        std::fflush(stdout);
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    }
    // Both methods get an empty success reply; a host registration changes nothing else.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
    gpointer)
{
    std::string name = property;
    if (name == "RegisteredStatusNotifierItems") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const auto& item : items)
            g_variant_builder_add(&builder, "s", item.c_str());
        return g_variant_builder_end(&builder);
    }
    // Reported true whether or not any host registered.
    if (name == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    // ProtocolVersion is the only declared property left, and it reads as 0.
    return g_variant_new_int32(0);
}

void on_bus(GDBusConnection* connection, const char*, gpointer)
{
    // Static because the connection keeps this pointer while the object stays registered; there is
    // no setter, as every property is read-only.
    static const GDBusInterfaceVTable vtable { on_method_call, on_get_property, nullptr, {} };
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // GDBus runs this bus-acquired callback before the name-acquired one, so the object is
    // exported before ready is printed.
    g_dbus_connection_register_object(
        connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

void on_name_acquired(GDBusConnection*, const char*, gpointer)
{
    std::printf("ready\n");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const char*, gpointer loop)
{
    std::fprintf(stderr, "sni-watcher: the watcher's name is taken\n");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

} // namespace

int main()
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
        on_name_acquired, on_name_lost, loop, nullptr);
    g_main_loop_run(loop);
    // Reached only after on_name_lost quits the loop, so returning means failure.
    return 1;
}
