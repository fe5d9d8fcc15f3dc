#pragma once

#include <functional>
#include <string>

namespace vorn_lib::platform {

// Global key grabs on the X server (keybinder). Main thread only.
class KeyGrab {
public:
    // False when global grabs cannot work here (no X11 display).
    static bool install();
    // Grabs the accelerator (e.g. "<Alt><Shift>d"); false when the X server refuses the grab, for
    // example because another client holds it. One press runs on_press on the main thread.
    static bool grab(const std::string& accelerator, std::function<void()> on_press);
    static void release(const std::string& accelerator);
};

} // namespace vorn_lib::platform
