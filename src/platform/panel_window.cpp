#include "platform/panel_window.hpp"

#include <gtk/gtk.h>

namespace vorn_lib::platform {

namespace {

// A header bar without buttons and without title, standing in for the transparent empty title bar.
void hide_title_bar_buttons(GtkWindow* window)
{
    GtkWidget* titlebar = gtk_window_get_titlebar(window);
    if (titlebar && GTK_IS_HEADER_BAR(titlebar)) {
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titlebar), FALSE);
        gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(titlebar), "");
        gtk_header_bar_set_title(GTK_HEADER_BAR(titlebar), nullptr);
    }
}

} // namespace

vorn::Result<void> apply_panel_adjustments(GtkWindow* window)
{
    if (!window || !GTK_IS_WINDOW(window))
        return vorn::make_error("没有原生窗口");
    hide_title_bar_buttons(window);
    gtk_window_set_deletable(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_keep_below(window, FALSE);
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    return {};
}

} // namespace vorn_lib::platform
