#pragma once

typedef struct _GtkWindow GtkWindow;

namespace vorn_lib::platform {

// While a global key grab is active (a shortcut being pressed) the X server takes the keyboard
// focus from the focused window and gives it back on release. GTK reports that as an ordinary loss
// of focus; this tracker remembers whether the window's latest focus-out came from such a grab.
// Main thread only.
void track_key_grab_focus(GtkWindow* window);
// True when the latest focus-out of a tracked window was caused by a key grab.
bool focus_lost_to_key_grab(GtkWindow* window);

} // namespace vorn_lib::platform
