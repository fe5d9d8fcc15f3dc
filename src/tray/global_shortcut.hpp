#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "tray/hotkey_preset.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::tray {

// What the registration needs of the key-grab service; the X11 key grab in the application.
class HotkeyBackend {
public:
    virtual ~HotkeyBackend() = default;
    // Installs the press listener; an error text (a status) when it cannot.
    virtual vorn::Result<void> install() = 0;
    virtual bool grab(HotkeyCombo combo) = 0;
    virtual void release(HotkeyCombo combo) = 0;
};

inline constexpr const char* hotkey_taken_text = "快捷键可能已被其他应用占用";

// The one global shortcut of the process: at most one combination grabbed at a time. Touched on the
// main thread only, always under its mutex.
class HotKeyRegistration {
public:
    explicit HotKeyRegistration(HotkeyBackend& backend)
        : m_backend(backend)
    {
    }

    // Releases the current combination, then grabs the new one (none: stays off). A refused grab
    // puts the previous combination back and answers the refusal text.
    vorn::Result<std::string> register_hotkey(std::optional<HotkeyCombo> combo, const std::string& label);
    std::optional<HotkeyCombo> current() const;

private:
    HotkeyBackend& m_backend;
    mutable std::mutex m_mutex;
    std::optional<HotkeyCombo> m_current;
    bool m_handler_installed = false;
};

// Body of the command `tray_set_hotkey`: {"ok":true,"preset": label} or the rejection text. Any
// thread; the registration itself runs on the main thread and this waits for it.
vorn::Result<vorn::json> tray_set_hotkey(framework::AppHandle& app, const std::string& preset);

// A press of the shortcut: hides the visible panel, else shows it without anchor. Main thread.
void on_hotkey_pressed();

} // namespace vorn_lib::tray
