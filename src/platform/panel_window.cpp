/*
 * Turns a GTK window into a borderless panel that stays above other windows, shows on every
 * workspace and stays out of taskbars and pagers; only a null or non-window argument fails.
 */
#include "platform/panel_window.hpp"

#include <gtk/gtk.h>

namespace vorn_lib::platform {

vorn::Result<void> apply_panel_adjustments(GtkWindow* window)
{
    if (!window || !GTK_IS_WINDOW(window))
        return vorn::make_error("没有原生窗口");
    gtk_window_set_decorated(window, FALSE);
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
