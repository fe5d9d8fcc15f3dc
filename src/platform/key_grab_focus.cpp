#include "platform/key_grab_focus.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#endif

namespace vorn_lib::platform {

namespace {

constexpr const char* grab_key = "vorn-focus-out-by-grab";
constexpr const char* tracked_key = "vorn-focus-tracked";

#ifdef GDK_WINDOWING_X11
// The mode of a focus-out event: core events, or the XInput 2 events GDK selects on its windows.
// A generic event reaching a window's filter is an XInput 2 one for that window (GDK finds the
// window through its XInput translator) with its data already fetched. -1 for other events.
int focus_out_mode(const XEvent* event)
{
    if (event->type == FocusOut)
        return event->xfocus.mode;
    if (event->type != GenericEvent || event->xcookie.evtype != XI_FocusOut || !event->xcookie.data)
        return -1;
    return static_cast<const XIFocusOutEvent*>(event->xcookie.data)->mode;
}

// Sees the raw X focus events before GDK turns them into focus-out-event.
GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer widget)
{
    int mode = focus_out_mode(static_cast<XEvent*>(native));
    if (mode >= 0)
        g_object_set_data(G_OBJECT(widget), grab_key, GINT_TO_POINTER(mode == XINotifyGrab ? 1 : 0));
    return GDK_FILTER_CONTINUE;
}

void on_realize(GtkWidget* widget, gpointer)
{
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        gdk_window_add_filter(gdk_window, on_x_event, widget);
}

void on_unrealize(GtkWidget* widget, gpointer)
{
    if (GdkWindow* gdk_window = gtk_widget_get_window(widget))
        gdk_window_remove_filter(gdk_window, on_x_event, widget);
}
#endif

} // namespace

void track_key_grab_focus(GtkWindow* window)
{
#ifdef GDK_WINDOWING_X11
    if (!window || !GTK_IS_WINDOW(window) || g_object_get_data(G_OBJECT(window), tracked_key))
        return;
    g_object_set_data(G_OBJECT(window), tracked_key, GINT_TO_POINTER(1));
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
    g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        on_realize(GTK_WIDGET(window), nullptr);
#endif
}

bool focus_lost_to_key_grab(GtkWindow* window)
{
    return window && GTK_IS_WINDOW(window) && g_object_get_data(G_OBJECT(window), grab_key);
}

} // namespace vorn_lib::platform
