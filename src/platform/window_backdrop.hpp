#pragma once

#include "util/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vorn_lib::platform {

enum class BackdropTheme { System, Light, Dark };

// Paints the window background of the theme under the window's (transparent) content, so a
// transparent page never shows what lies behind the window. System follows the GTK theme and its
// dark preference and repaints when they change. Main thread only.
vorn::Result<void> install_window_backdrop(GtkWindow* window);

// Overrides the theme of one window's backdrop (the panel follows the page's own theme setting).
void set_window_backdrop_theme(GtkWindow* window, BackdropTheme theme);

} // namespace vorn_lib::platform
