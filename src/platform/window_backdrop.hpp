#pragma once

#include "util/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vorn_lib::platform {

enum class BackdropTheme { System, Light, Dark };

// Paints the window background of the learner's theme under the window's (transparent) content, so
// a transparent page never shows what lies behind the window. System follows the GTK theme and its
// dark preference and repaints when they change. Main thread only.
vorn::Result<void> install_window_backdrop(GtkWindow* window);

// The learner's theme for every window with a backdrop, their web views' colour before a page paints
// and GTK's own drawing (title-bar buttons, frames, menus): Dark asks GTK for its dark variant,
// Light for its light one, System gives GTK back the preference it had. Main thread only.
void set_learner_theme(BackdropTheme theme);

} // namespace vorn_lib::platform
