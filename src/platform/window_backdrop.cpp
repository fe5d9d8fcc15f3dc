/*
 * Paints a solid backdrop under GTK windows and keeps GTK's dark-theme preference in step with a
 * theme the learner picks. install_window_backdrop marks a window with installed_key, hooks its
 * draw signal and two GTK settings notifications, and recolours its first web view.
 * set_learner_theme changes the shared learner_theme, updates the default GtkSettings and repaints
 * every marked toplevel. on_draw and colour_web_view both read learner_theme, so a change shows at
 * the next draw. The first time a non-System theme is applied, GTK's own dark preference is saved
 * so that System can restore it.
 */
#include "platform/window_backdrop.hpp"

#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/main_thread.hpp"

namespace vorn_lib::platform {

namespace {

// Marks a window that already has the backdrop, which keeps install idempotent and lets
// set_learner_theme pick out only such windows.
constexpr const char* installed_key = "vorn-backdrop-installed";

// The pages' own background colours (--bg), so the first frame already has the page's colour.
constexpr GdkRGBA light_colour { 0xF7 / 255.0, 0xF7 / 255.0, 0xF9 / 255.0, 1 };
constexpr GdkRGBA dark_colour { 0x1C / 255.0, 0x1C / 255.0, 0x1E / 255.0, 1 };

// Main thread only, like everything in this file.
BackdropTheme learner_theme = BackdropTheme::System;
// GTK's dark preference before the learner's theme first changed it.
std::optional<gboolean> system_prefers_dark;

// nullptr stands for System, which callers read as following the GTK theme rather than a fixed
// colour.
const GdkRGBA* colour_of(BackdropTheme theme)
{
    switch (theme) {
    case BackdropTheme::Light:
        return &light_colour;
    case BackdropTheme::Dark:
        return &dark_colour;
    case BackdropTheme::System:
        break;
    }
    return nullptr;
}

// SOURCE replaces the pixels outright, alpha included, instead of blending with what the surface
// held; save and restore keep that operator and source from leaking into the drawing that follows.
void fill(cairo_t* cr, const GdkRGBA& colour)
{
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    gdk_cairo_set_source_rgba(cr, &colour);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Runs before the window's own drawing and its children, so the page paints over it.
gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer)
{
    // Returning FALSE in both branches lets the window's default handler and its children draw on
    // top.
    if (const GdkRGBA* colour = colour_of(learner_theme)) {
        fill(cr, *colour);
        return FALSE;
    }
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    // Opaque white goes down first, so a theme background that is partly transparent still ends up
    // over an opaque surface.
    fill(cr, GdkRGBA { 1, 1, 1, 1 });
    gtk_render_background(style, cr, 0, 0, gtk_widget_get_allocated_width(widget),
        gtk_widget_get_allocated_height(widget));
    return FALSE;
}

void on_theme_setting_changed(GObject*, GParamSpec*, gpointer window)
{
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

// Depth first: the first web view met in child order wins, and the loop stops as soon as one is
// found.
WebKitWebView* find_web_view(GtkWidget* widget)
{
    if (WEBKIT_IS_WEB_VIEW(widget))
        return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    WebKitWebView* found = nullptr;
    // The list is newly allocated; only the list is freed below, not the child widgets.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = find_web_view(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// An opaque web view shows its own colour until the page paints; a transparent one shows the backdrop.
void colour_web_view(GtkWindow* window)
{
    const GdkRGBA* colour = colour_of(learner_theme);
    WebKitWebView* view = find_web_view(GTK_WIDGET(window));
    if (!colour || !view)
        return;
    GdkRGBA current;
    webkit_web_view_get_background_color(view, &current);
    // Only a view with some opacity is recoloured; a fully transparent one keeps showing the
    // backdrop underneath, and under System no view is touched.
    if (current.alpha > 0)
        webkit_web_view_set_background_color(view, colour);
}

void apply_dark_preference(GtkSettings* settings)
{
    if (!settings)
        return;
    // The system preference is captured lazily, once, just before the first override; while the
    // learner has only used System, GTK's setting is never written. Example: GTK prefers FALSE and
    // the learner picks Dark, so FALSE is saved and TRUE written; picking System later writes
    // FALSE back.
    if (!system_prefers_dark) {
        if (learner_theme == BackdropTheme::System)
            return;
        gboolean prefers = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers, nullptr);
        system_prefers_dark = prefers;
    }
    gboolean dark = learner_theme == BackdropTheme::Dark ? TRUE
        : learner_theme == BackdropTheme::Light          ? FALSE
                                                         : *system_prefers_dark;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

} // namespace

vorn::Result<void> install_window_backdrop(GtkWindow* window)
{
    if (!framework::is_main_thread())
        return vorn::make_error("只能在主线程上设置");
    if (!window || !GTK_IS_WINDOW(window))
        return vorn::make_error("没有原生 GTK 窗口");
    // A second install on the same window answers success without connecting the handlers again.
    if (g_object_get_data(G_OBJECT(window), installed_key))
        return {};
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
    if (!settings)
        return vorn::make_error("读不到 GTK 主题设置");
    g_object_set_data(G_OBJECT(window), installed_key, GINT_TO_POINTER(1));
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
    // connect_object ties both settings handlers to the window, so they are disconnected when the
    // window goes away while the settings object lives on.
    g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme",
        G_CALLBACK(on_theme_setting_changed), window, GConnectFlags(0));
    g_signal_connect_object(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting_changed), window,
        GConnectFlags(0));
    colour_web_view(window);
    gtk_widget_queue_draw(GTK_WIDGET(window));
    return {};
}

void set_learner_theme(BackdropTheme theme)
{
    learner_theme = theme;
    // The default settings change once for the whole process; each marked window's repaint then
    // picks up both the preference and the backdrop colour.
    apply_dark_preference(gtk_settings_get_default());
    GList* windows = gtk_window_list_toplevels();
    for (GList* entry = windows; entry; entry = entry->next) {
        auto* window = GTK_WINDOW(entry->data);
        // Toplevels without the marker keep GTK's own drawing untouched.
        if (!g_object_get_data(G_OBJECT(window), installed_key))
            continue;
        colour_web_view(window);
        gtk_widget_queue_draw(GTK_WIDGET(window));
    }
    g_list_free(windows);
}

} // namespace vorn_lib::platform
