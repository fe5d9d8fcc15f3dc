/*
 * Checks the hotkey presets and the registration that grabs them. Preset text is normalised,
 * matched against a fixed set of combinations and mapped to an X11 accelerator string.
 * HotKeyRegistration then drives a backend through install, grab and release. A recording backend
 * logs each grab and release by accelerator, refuses the combinations listed in taken, and can be
 * made to fail installation. The logs pin down the call order: the current shortcut is released
 * before the new one is grabbed, and it is grabbed back when the new grab is refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tray/global_shortcut.hpp"
#include "tray/hotkey_preset.hpp"

using namespace vorn_lib::tray;

TEST(HotkeyPreset, AcceptsPresetsAndAliasesOnly)
{
    struct Case {
        std::string text;
        std::optional<HotkeyCombo> combo;
    };
    // Trimming covers ASCII whitespace and also U+3000 and U+00A0, and matching ignores case.
    // "option" is accepted in place of "alt", but "command" is not accepted in place of "cmd".
    // Modifiers must appear in the preset's order with no spaces. Text outside the fixed presets,
    // including "off" and "", gives nullopt.
    const Case cases[] = {
        { "alt+shift+d", HotkeyCombo { 0x02, 0x0A00 } },
        { "  Alt+Shift+D \t", HotkeyCombo { 0x02, 0x0A00 } },
        { "option+shift+d", HotkeyCombo { 0x02, 0x0A00 } },
        { "ctrl+alt+d", HotkeyCombo { 0x02, 0x1800 } },
        { "CTRL+OPTION+D", HotkeyCombo { 0x02, 0x1800 } },
        { "ctrl+alt+t", HotkeyCombo { 0x11, 0x1800 } },
        { "ctrl+option+t", HotkeyCombo { 0x11, 0x1800 } },
        { "alt+space", HotkeyCombo { 0x31, 0x0800 } },
        { "option+space", HotkeyCombo { 0x31, 0x0800 } },
        { "\u3000cmd+shift+l\u00A0", HotkeyCombo { 0x25, 0x0300 } },
        { "command+shift+l", std::nullopt },
        { "cmd+alt+k", std::nullopt },
        { "shift+alt+d", std::nullopt },
        { "alt + shift + d", std::nullopt },
        { "off", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_hotkey_preset(c.text), c.combo);
    }
}

TEST(HotkeyPreset, DisableWordsAfterNormalising)
{
    // Normalising trims and lowercases. Empty or blank text, "off" and "none" disable the hotkey,
    // while prefixes and "disabled" do not.
    for (const char* text : { "OFF", "None", "", "   ", " off\n" })
        EXPECT_TRUE(is_hotkey_disable_word(normalize_hotkey_text(text))) << text;
    for (const char* text : { "of", "no", "disabled" })
        EXPECT_FALSE(is_hotkey_disable_word(normalize_hotkey_text(text))) << text;
    EXPECT_EQ(normalize_hotkey_text(" Option+Shift+D "), "option+shift+d");
}

TEST(HotkeyPreset, MapsEveryPresetToAnX11Accelerator)
{
    struct Case {
        const char* preset;
        const char* accelerator;
    };
    const Case cases[] = {
        { "alt+shift+d", "<Alt><Shift>d" },
        { "ctrl+alt+d", "<Control><Alt>d" },
        { "ctrl+alt+t", "<Control><Alt>t" },
        { "alt+space", "<Alt>space" },
        { "cmd+shift+l", "<Shift><Super>l" },
    };
    // Modifiers are written in a fixed order, with <Super> last after <Shift>.
    for (const auto& c : cases)
        EXPECT_EQ(hotkey_accelerator(*parse_hotkey_preset(c.preset)), std::optional<std::string>(c.accelerator));
    // A combination whose key or modifiers fall outside the presets has no accelerator.
    EXPECT_EQ(hotkey_accelerator({ 0x7F, 0x0800 }), std::nullopt);
    EXPECT_EQ(hotkey_accelerator({ 0x02, 0x0001 }), std::nullopt);
}

namespace {

// Records grabs; refuses the combinations listed as taken, and can fail its installation.
class RecordingBackend : public HotkeyBackend {
public:
    // Combinations that grab refuses.
    std::vector<HotkeyCombo> taken;
    // One entry per grab, refusal or release, named by accelerator. It depends on every logged
    // combination having an accelerator.
    std::vector<std::string> log;
    bool install_fails = false;
    // Counts install attempts, so tests can check that a successful install is not repeated.
    int installs = 0;

    vorn::Result<void> install() override
    {
        ++installs;
        if (install_fails)
            return vorn::make_error("无法安装快捷键监听（OSStatus -1）");
        return {};
    }
    bool grab(HotkeyCombo combo) override
    {
        for (auto t : taken)
            if (t == combo) {
                log.push_back("refused " + *hotkey_accelerator(combo));
                return false;
            }
        log.push_back("grab " + *hotkey_accelerator(combo));
        return true;
    }
    void release(HotkeyCombo combo) override { log.push_back("release " + *hotkey_accelerator(combo)); }
};

const HotkeyCombo alt_shift_d { 0x02, 0x0A00 };
const HotkeyCombo alt_space { 0x31, 0x0800 };

} // namespace

TEST(HotKeyRegistration, RefusedGrabPutsThePreviousShortcutBack)
{
    RecordingBackend backend;
    backend.taken = { alt_space };
    HotKeyRegistration registration(backend);
    // A successful registration returns the preset text it was given.
    EXPECT_EQ(registration.register_hotkey(alt_shift_d, "alt+shift+d"), vorn::Result<std::string>("alt+shift+d"));
    auto refused = registration.register_hotkey(alt_space, "alt+space");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "快捷键可能已被其他应用占用");
    EXPECT_EQ(registration.current(), alt_shift_d);
    // The old shortcut is released before the new grab is tried. After the refusal it is grabbed
    // again and stays current, and the error reports the shortcut as probably taken by another
    // app.
    EXPECT_EQ(backend.log,
        (std::vector<std::string> { "grab <Alt><Shift>d", "release <Alt><Shift>d", "refused <Alt>space",
            "grab <Alt><Shift>d" }));
}

TEST(HotKeyRegistration, SamePresetTwiceReleasesBeforeGrabbing)
{
    RecordingBackend backend;
    HotKeyRegistration registration(backend);
    EXPECT_TRUE(registration.register_hotkey(alt_shift_d, "alt+shift+d"));
    // The same combination under an alias is still released and grabbed again.
    EXPECT_TRUE(registration.register_hotkey(alt_shift_d, "option+shift+d"));
    EXPECT_EQ(backend.log,
        (std::vector<std::string> { "grab <Alt><Shift>d", "release <Alt><Shift>d", "grab <Alt><Shift>d" }));
    // nullopt turns the hotkey off and returns the given text.
    EXPECT_EQ(registration.register_hotkey(std::nullopt, "off"), vorn::Result<std::string>("off"));
    EXPECT_EQ(registration.current(), std::nullopt);
    // Three registrations, but install ran only once because it succeeded the first time.
    EXPECT_EQ(backend.installs, 1);
}

TEST(HotKeyRegistration, RefusalWithoutPreviousLeavesItOff)
{
    RecordingBackend backend;
    backend.taken = { alt_space };
    HotKeyRegistration registration(backend);
    EXPECT_FALSE(registration.register_hotkey(alt_space, "alt+space"));
    // With nothing to restore after a refusal, no shortcut is current.
    EXPECT_EQ(registration.current(), std::nullopt);
}

TEST(HotKeyRegistration, FailedInstallationIsTriedAgainLater)
{
    RecordingBackend backend;
    backend.install_fails = true;
    HotKeyRegistration registration(backend);
    // A failed install returns the backend's error, and the next registration tries to install
    // again.
    auto failed = registration.register_hotkey(alt_shift_d, "alt+shift+d");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "无法安装快捷键监听（OSStatus -1）");
    backend.install_fails = false;
    EXPECT_TRUE(registration.register_hotkey(alt_shift_d, "alt+shift+d"));
    EXPECT_EQ(backend.installs, 2);
}
