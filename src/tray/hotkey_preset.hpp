#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_lib::tray {

// A key combination as the preset table keeps it: the ANSI virtual key code and the modifier mask
// (command 0x0100, shift 0x0200, option 0x0800, control 0x1000).
struct HotkeyCombo {
    uint32_t key_code = 0;
    uint32_t modifiers = 0;
    bool operator==(const HotkeyCombo&) const = default;
};

struct HotkeyPreset {
    std::string_view name;
    std::string_view alias; // empty: none
    HotkeyCombo combo;
};

inline constexpr uint32_t modifier_command = 0x0100;
inline constexpr uint32_t modifier_shift = 0x0200;
inline constexpr uint32_t modifier_option = 0x0800;
inline constexpr uint32_t modifier_control = 0x1000;

inline constexpr std::array<HotkeyPreset, 5> hotkey_presets { {
    { "alt+shift+d", "option+shift+d", { 0x02, 0x0A00 } },
    { "ctrl+alt+d", "ctrl+option+d", { 0x02, 0x1800 } },
    { "ctrl+alt+t", "ctrl+option+t", { 0x11, 0x1800 } },
    { "alt+space", "option+space", { 0x31, 0x0800 } },
    { "cmd+shift+l", "", { 0x25, 0x0300 } },
} };

// Trims Unicode white space from both ends and lower-cases by Unicode rules.
std::string normalize_hotkey_text(std::string_view text);

// The empty text, "off" and "none" (after normalising) switch the shortcut off.
bool is_hotkey_disable_word(std::string_view normalized);

// The combination of a preset name or alias; the text is normalised first.
std::optional<HotkeyCombo> parse_hotkey_preset(std::string_view text);

// The X11 accelerator for the key grab, e.g. "<Alt><Shift>d": option is Alt, control Control,
// shift Shift, command Super. nullopt for a key code or modifier the table does not know.
std::optional<std::string> hotkey_accelerator(HotkeyCombo combo);

} // namespace vorn_lib::tray
