/*
 * Reveals a file in the desktop's file manager through a chain of GLib asynchronous calls on the
 * main loop: get the session bus, call ShowItems, and on either failure launch the folder's
 * default handler. One heap RevealRequest travels through the callbacks as user data. Each
 * callback adopts it into a unique_ptr and releases it when passing it on, so the last callback
 * frees it.
 */
#include "commands/reveal_item.hpp"

#include <string>

#include <gio/gio.h>

#include "framework/gobject_ptr.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"

namespace vorn_lib::commands {
namespace {

constexpr int show_items_timeout_ms = 5000;

struct RevealRequest {
    std::string item_uri;
    std::string folder_uri;
};

std::string file_uri(const std::filesystem::path& path)
{
    framework::GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    framework::GCharPtr uri(g_file_get_uri(file.get()));
    // Gives an empty string when GLib returns no URI.
    return uri ? std::string(uri.get()) : std::string();
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    // Only a failed folder launch is logged; the earlier failures just fall through to this
    // fallback.
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        framework::logger("vorn_lib::commands")->error("打开文件夹失败：{}", error ? error->message : "");
        g_clear_error(&error);
    }
}

void open_folder(std::unique_ptr<RevealRequest> request)
{
    auto* raw = request.release();
    // Ownership passes to on_folder_opened, which adopts the pointer.
    g_app_info_launch_default_for_uri_async(raw->folder_uri.c_str(), nullptr, nullptr, on_folder_opened, raw);
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A reply means the file manager took the request. Any error, including a missing service or
    // the 5000 ms timeout, falls back to opening the folder.
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_clear_error(&error);
    open_folder(std::move(request));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GError* error = nullptr;
    framework::GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &error));
    if (!bus) {
        g_clear_error(&error);
        open_folder(std::move(request));
        return;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", request->item_uri.c_str());
    auto* raw = request.release();
    // ShowItems takes a list of URIs and a startup id, which is sent empty; the request now
    // belongs to on_show_items.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, show_items_timeout_ms, nullptr, on_show_items, raw);
}

} // namespace

void reveal_item_in_dir(const std::filesystem::path& path)
{
    auto request = std::make_shared<RevealRequest>();
    request->item_uri = file_uri(path);
    // A path with no parent is opened as the folder itself.
    request->folder_uri = file_uri(path.parent_path().empty() ? path : path.parent_path());
    // The main loop owns the asynchronous calls; the copy handed to GLib is freed by the last callback.
    framework::run_on_main_thread([request] {
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new RevealRequest(*request));
    });
}

} // namespace vorn_lib::commands
