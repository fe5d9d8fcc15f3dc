#include "platform/window_backdrop.hpp"

#include <gtk/gtk.h>

#include "framework/main_thread.hpp"

namespace vorn_lib::platform {

namespace {

constexpr const char* installed_key = "vorn-backdrop-installed";
constexpr const char* theme_key = "vorn-backdrop-theme";

BackdropTheme theme_of(GtkWidget* widget)
{
    return static_cast<BackdropTheme>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), theme_key)));
}

void fill(cairo_t* cr, double red, double green, double blue)
{
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, red, green, blue);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Runs before the window's own drawing and its children, so the page paints over it.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer)
{
    switch (theme_of(widget)) {
    case BackdropTheme::Light:
        fill(cr, 0xF6 / 255.0, 0xF5 / 255.0, 0xF4 / 255.0);
        break;
    case BackdropTheme::Dark:
        fill(cr, 0x24 / 255.0, 0x24 / 255.0, 0x24 / 255.0);
        break;
    case BackdropTheme::System: {
        GtkStyleContext* style = gtk_widget_get_style_context(widget);
        fill(cr, 1, 1, 1);
        gtk_render_background(style, cr, 0, 0, gtk_widget_get_allocated_width(widget),
            gtk_widget_get_allocated_height(widget));
        break;
    }
    }
    return FALSE;
}

void on_theme_setting_changed(GObject*, GParamSpec*, gpointer window)
{
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

} // namespace

vorn::Result<void> install_window_backdrop(GtkWindow* window)
{
    if (!framework::is_main_thread())
        return vorn::make_error("只能在主线程上设置");
    if (!window || !GTK_IS_WINDOW(window))
        return vorn::make_error("没有原生 GTK 窗口");
    if (g_object_get_data(G_OBJECT(window), installed_key))
        return {};
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
    if (!settings)
        return vorn::make_error("读不到 GTK 主题设置");
    g_object_set_data(G_OBJECT(window), installed_key, GINT_TO_POINTER(1));
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(on_theme_setting_changed), window, GConnectFlags(0));
    g_signal_connect_object(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting_changed), window,
        GConnectFlags(0));
    gtk_widget_queue_draw(GTK_WIDGET(window));
    return {};
}

void set_window_backdrop_theme(GtkWindow* window, BackdropTheme theme)
{
    if (!window || !GTK_IS_WINDOW(window))
        return;
    g_object_set_data(G_OBJECT(window), theme_key, GINT_TO_POINTER(static_cast<int>(theme)));
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

} // namespace vorn_lib::platform
