#pragma once

#include "util/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vorn_lib::platform {

// Makes a window a floating panel: above other windows, on every workspace, outside the taskbar
// and pager, a utility window without window buttons and without a title text. Call before it is
// first shown. Main thread only.
vorn::Result<void> apply_panel_adjustments(GtkWindow* window);

} // namespace vorn_lib::platform
