/*
 * Reads the GTK CLIPBOARD selection as text and watches it for owner changes, keeping each watch
 * callback on the heap for as long as its signal handler exists.
 */
#include "platform/clipboard.hpp"

#include <memory>

#include <gtk/gtk.h>

namespace vorn_lib::platform {

std::optional<std::string> read_clipboard_text()
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return std::nullopt;
    // The returned text is newly allocated, so it is freed with g_free.
    std::unique_ptr<gchar, decltype(&g_free)> text(gtk_clipboard_wait_for_text(clipboard), g_free);
    if (!text)
        return std::nullopt;
    return std::string(text.get());
}

void watch_clipboard(std::function<void()> on_change)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard)
        return;
    // The handler gets a heap copy of on_change as its user data, and the destroy notify deletes
    // it if the handler is ever disconnected.
    g_signal_connect_data(clipboard, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
    }),
        new std::function<void()>(std::move(on_change)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

} // namespace vorn_lib::platform
