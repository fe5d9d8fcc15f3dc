/*
 * Holds each tray menu item's id and its two labels, and derives the review label and tooltip text
 * from the number of due cards. Every lookup indexes item_texts by the TrayMenuItem value, so the
 * table's rows must stay in the enum's order.
 */
#include "tray/tray_menu.hpp"

#include <fmt/format.h>

namespace vorn_lib::tray {

namespace {

struct ItemTexts {
    TrayMenuItem item;
    std::string_view id;
    std::string_view chinese;
    std::string_view english;
};

// Row order follows TrayMenuItem's declaration order; texts_of relies on that, not on the item
// field.
constexpr std::array<ItemTexts, 9> item_texts { {
    { TrayMenuItem::Quick, "quick", "快速查词", "Quick Lookup" },
    { TrayMenuItem::Open, "open", "打开 Vorn", "Open Vorn" },
    { TrayMenuItem::Review, "review", "开始复习", "Review" },
    { TrayMenuItem::Dict, "dict", "词典", "Dictionary" },
    { TrayMenuItem::Words, "words", "生词本", "Word List" },
    { TrayMenuItem::Import, "import", "导入文章", "Import Article" },
    { TrayMenuItem::Update, "update", "检查更新…", "Check for Updates…" },
    { TrayMenuItem::Settings, "settings", "设置…", "Settings…" },
    { TrayMenuItem::Quit, "quit", "退出 Vorn", "Quit Vorn" },
} };

const ItemTexts& texts_of(TrayMenuItem item)
{
    // Index by enumerator value: Quick is 0, Quit 8.
    return item_texts[static_cast<size_t>(item)];
}

} // namespace

std::string_view tray_menu_id(TrayMenuItem item)
{
    return texts_of(item).id;
}

Language language_of(const std::optional<std::string>& lang)
{
    // Only the exact string "en" selects English; an absent value, "en-US" or anything else gives
    // Chinese.
    return lang && *lang == "en" ? Language::English : Language::Chinese;
}

std::string tray_menu_label(TrayMenuItem item, Language language)
{
    const auto& texts = texts_of(item);
    return std::string(language == Language::English ? texts.english : texts.chinese);
}

std::string review_label(uint32_t due, Language language)
{
    // With nothing due, the label and the tooltip fall back to their plain text; due 3 in English
    // gives "Review (3 due)" and "Vorn · 3 due for review".
    if (due == 0)
        return tray_menu_label(TrayMenuItem::Review, language);
    if (language == Language::English)
        return fmt::format("Review ({} due)", due);
    return fmt::format("开始复习（{} 张待复习）", due);
}

std::string tray_tooltip(uint32_t due, Language language)
{
    if (due == 0)
        return language == Language::English ? "Vorn · Quick Lookup" : "Vorn · 快速查词";
    if (language == Language::English)
        return fmt::format("Vorn · {} due for review", due);
    return fmt::format("Vorn · {} 张待复习", due);
}

} // namespace vorn_lib::tray
