/*
 * Binds the process-wide global shortcut to an X11 key grab and toggles the tray panel on each
 * press. tray_set_hotkey parses the requested preset on the calling thread, records the app handle
 * once, and hands the change to a single HotKeyRegistration on the main thread, waiting for its
 * answer. The registration drives X11HotkeyBackend, which turns a combination into an accelerator
 * and grabs it with on_hotkey_pressed as the press handler.
 */
#include "tray/global_shortcut.hpp"

#include <atomic>
#include <fmt/format.h>

#include "platform/key_grab.hpp"
#include "platform/main_thread_call.hpp"
#include "tray/tray_panel.hpp"

namespace vorn_lib::tray {

namespace {

// The app handle for the key handler: set once, by the first accepted command.
std::atomic<framework::AppHandle*> hotkey_app { nullptr };

class X11HotkeyBackend : public HotkeyBackend {
public:
    vorn::Result<void> install() override
    {
        if (!platform::KeyGrab::install())
            return vorn::make_error(fmt::format("无法安装快捷键监听（OSStatus {}）", -1));
        return {};
    }

    // A combination without an accelerator is refused before reaching the key grab.
    bool grab(HotkeyCombo combo) override
    {
        auto accelerator = hotkey_accelerator(combo);
        return accelerator && platform::KeyGrab::grab(*accelerator, on_hotkey_pressed);
    }

    void release(HotkeyCombo combo) override
    {
        if (auto accelerator = hotkey_accelerator(combo))
            platform::KeyGrab::release(*accelerator);
    }
};

// Function-local statics built on first use; the backend is constructed first, so it outlives the
// registration that refers to it.
HotKeyRegistration& process_registration()
{
    static X11HotkeyBackend backend;
    static HotKeyRegistration registration(backend);
    return registration;
}

} // namespace

vorn::Result<std::string> HotKeyRegistration::register_hotkey(std::optional<HotkeyCombo> combo, const std::string& label)
{
    std::lock_guard lock(m_mutex);
    // Kept so a refused grab can restore it; the current grab is released before anything else, so
    // off, a failed install or a refused grab all start with nothing grabbed.
    auto previous = m_current;
    if (m_current) {
        m_backend.release(*m_current);
        m_current.reset();
    }
    if (!combo)
        return std::string("off");
    // The listener is installed lazily, once, only when a combination is wanted; on an install
    // error the previous combination stays released.
    if (!m_handler_installed) {
        if (auto installed = m_backend.install(); !installed)
            return vorn::make_error(installed.error());
        m_handler_installed = true;
    }
    if (m_backend.grab(*combo)) {
        m_current = combo;
        return label;
    }
    // If the previous combination cannot be grabbed again either, nothing stays registered, but
    // the answer is the same refusal text.
    if (previous && m_backend.grab(*previous))
        m_current = previous;
    return vorn::make_error(hotkey_taken_text);
}

std::optional<HotkeyCombo> HotKeyRegistration::current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

vorn::Result<vorn::json> tray_set_hotkey(framework::AppHandle& app, const std::string& preset)
{
    // Example: " Alt+Shift+D " normalises to "alt+shift+d", parses to key 0x02 with modifiers
    // 0x0A00, and answers {"ok":true,"preset":"alt+shift+d"}; "OFF" answers preset "off".
    std::string label = normalize_hotkey_text(preset);
    std::optional<HotkeyCombo> combo;
    if (is_hotkey_disable_word(label)) {
        label = "off";
    } else {
        combo = parse_hotkey_preset(label);
        if (!combo)
            return vorn::make_error("不支持的快捷键组合：" + preset);
    }
    framework::AppHandle* expected = nullptr;
    // Only the first accepted command stores its app; later handles leave it unchanged.
    hotkey_app.compare_exchange_strong(expected, &app);

    auto outcome = platform::call_on_main_thread<vorn::Result<std::string>>(
        [combo, label] { return process_registration().register_hotkey(combo, label); });
    if (!outcome)
        return vorn::make_error("receiving on a closed channel");
    // The outer optional is the main-thread call itself; the inner Result is the registration's
    // own answer.
    if (!*outcome)
        return vorn::make_error(outcome->error());
    return vorn::json { { "ok", true }, { "preset", **outcome } };
}

void on_hotkey_pressed()
{
    framework::AppHandle* app = hotkey_app.load();
    // Presses before any command has stored an app are ignored.
    if (!app)
        return;
    auto panel = app->get_window("tray");
    if (panel && panel->is_visible()) {
        hide_tray_panel(*app, HideStamp::Without);
        return;
    }
    show_tray_panel(*app, std::nullopt);
}

} // namespace vorn_lib::tray
