/*
 * Turns typed shortcut text into one of the fixed preset combinations, and a combination into an
 * X11 accelerator string. Text is normalised by Unicode trimming and lower-casing, compared with
 * each preset's name and alias, and the resulting combination is rendered through the key and
 * modifier tables below.
 */
#include "tray/hotkey_preset.hpp"

#include <memory>

#include <glib.h>

#include "tray/unicode_text.hpp"

namespace vorn_lib::tray {

namespace {

struct KeyName {
    uint32_t key_code;
    std::string_view name;
};

constexpr std::array<KeyName, 4> key_names { { { 0x02, "d" }, { 0x11, "t" }, { 0x31, "space" }, { 0x25, "l" } } };

struct ModifierName {
    uint32_t bit;
    std::string_view name;
};

// The order here, not the bit values, fixes the accelerator's modifier order: Control, Alt, Shift,
// Super.
constexpr std::array<ModifierName, 4> modifier_names { {
    { modifier_control, "<Control>" },
    { modifier_option, "<Alt>" },
    { modifier_shift, "<Shift>" },
    { modifier_command, "<Super>" },
} };

} // namespace

std::string normalize_hotkey_text(std::string_view text)
{
    std::string trimmed(trim_unicode_white_space(text));
    std::unique_ptr<gchar, decltype(&g_free)> lowered(
        g_utf8_strdown(trimmed.c_str(), static_cast<gssize>(trimmed.size())), g_free);
    // When lower-casing yields nothing, the trimmed text is kept unchanged.
    return lowered ? std::string(lowered.get()) : trimmed;
}

bool is_hotkey_disable_word(std::string_view normalized)
{
    return normalized.empty() || normalized == "off" || normalized == "none";
}

std::optional<HotkeyCombo> parse_hotkey_preset(std::string_view text)
{
    std::string normalized = normalize_hotkey_text(text);
    // An empty alias is skipped, so empty text never matches the preset that has none.
    for (const auto& preset : hotkey_presets)
        if (normalized == preset.name || (!preset.alias.empty() && normalized == preset.alias))
            return preset.combo;
    return std::nullopt;
}

std::optional<std::string> hotkey_accelerator(HotkeyCombo combo)
{
    std::string accelerator;
    uint32_t known = 0;
    for (const auto& modifier : modifier_names) {
        known |= modifier.bit;
        if (combo.modifiers & modifier.bit)
            accelerator += modifier.name;
    }
    // Any modifier bit outside the four known ones makes the combination unrepresentable. Example:
    // 0x0A00 sets option and shift, giving "<Alt><Shift>" before the key name.
    if (combo.modifiers & ~known)
        return std::nullopt;
    for (const auto& key : key_names)
        if (key.key_code == combo.key_code)
            return accelerator + std::string(key.name);
    return std::nullopt;
}

} // namespace vorn_lib::tray
