#include "platform/key_grab.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <keybinder.h>

namespace vorn_lib::platform {

namespace {

void on_key(const char*, void* data)
{
    auto* callback = static_cast<std::function<void()>*>(data);
    if (*callback)
        (*callback)();
}

void free_callback(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

bool KeyGrab::install()
{
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    static bool initialised = false;
    if (!initialised) {
        keybinder_init();
        // Raw matching: key code and modifiers as grabbed. Cooked matching would turn shift+d into
        // "D" without shift and never match "<Shift>d".
        keybinder_set_use_cooked_accelerators(FALSE);
        initialised = true;
    }
    return keybinder_supported();
#else
    return false;
#endif
}

bool KeyGrab::grab(const std::string& accelerator, std::function<void()> on_press)
{
    auto* callback = new std::function<void()>(std::move(on_press));
    // keybinder frees the closure when the binding goes; a grab that fails (another client holds the
    // keys) makes no binding and never calls free_callback, so the closure is freed here.
    if (keybinder_bind_full(accelerator.c_str(), on_key, callback, free_callback))
        return true;
    free_callback(callback);
    return false;
}

void KeyGrab::release(const std::string& accelerator)
{
    keybinder_unbind_all(accelerator.c_str());
}

} // namespace vorn_lib::platform
