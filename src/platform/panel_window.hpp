#pragma once

#include "util/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vorn_lib::platform {

// Makes a window a floating panel: above other windows, on every workspace, outside the taskbar
// and pager, a utility window without any window-manager decoration (no title bar, no buttons; some
// window managers ignore the Motif hints of a partly decorated window). Call before it is first shown.
// Main thread only.
vorn::Result<void> apply_panel_adjustments(GtkWindow* window);

} // namespace vorn_lib::platform
