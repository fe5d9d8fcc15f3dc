#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_lib::tray {

// The nine items of the tray menu, in menu order.
enum class TrayMenuItem { Quick, Open, Review, Dict, Words, Import, Update, Settings, Quit };

inline constexpr std::array<TrayMenuItem, 9> tray_menu_items { TrayMenuItem::Quick, TrayMenuItem::Open,
    TrayMenuItem::Review, TrayMenuItem::Dict, TrayMenuItem::Words, TrayMenuItem::Import, TrayMenuItem::Update,
    TrayMenuItem::Settings, TrayMenuItem::Quit };

// The eleven entries as built: an item, or a separator (nullopt).
inline constexpr std::array<std::optional<TrayMenuItem>, 11> tray_menu_layout { TrayMenuItem::Quick,
    TrayMenuItem::Open, std::nullopt, TrayMenuItem::Review, TrayMenuItem::Dict, TrayMenuItem::Words,
    TrayMenuItem::Import, std::nullopt, TrayMenuItem::Update, TrayMenuItem::Settings, TrayMenuItem::Quit };

std::string_view tray_menu_id(TrayMenuItem item);

// English only for a lang that is exactly "en".
enum class Language { Chinese, English };
Language language_of(const std::optional<std::string>& lang);

// The fixed label of an item; Review is its plain label, Update "检查更新…" / "Check for Updates…".
std::string tray_menu_label(TrayMenuItem item, Language language);
// "开始复习" / "Review", with the count when cards are due.
std::string review_label(uint32_t due, Language language);
std::string tray_tooltip(uint32_t due, Language language);

inline constexpr std::string_view initial_tray_tooltip = "Vorn";

} // namespace vorn_lib::tray
