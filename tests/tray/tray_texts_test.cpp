/*
 * Pins the exact user-facing strings of the tray: menu labels and their order, the choice of
 * language, the due counts in the review label and tooltip, and the update menu entry. It also
 * pins the JSON form of the update state and the clipboard answer with its Unicode trimming.
 * Expected strings are compared byte for byte, so any change of wording or punctuation, such as
 * the ellipsis or the full-width brackets, has to be made here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tray/tray_commands.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_update_state.hpp"
#include "tray/unicode_text.hpp"

using namespace vorn_lib::tray;
using vorn::json;

TEST(TrayMenu, LabelsInBothLanguages)
{
    struct Case {
        TrayMenuItem item;
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {
        { TrayMenuItem::Quick, "快速查词", "Quick Lookup" },
        { TrayMenuItem::Open, "打开 Vorn", "Open Vorn" },
        { TrayMenuItem::Review, "开始复习", "Review" },
        { TrayMenuItem::Dict, "词典", "Dictionary" },
        { TrayMenuItem::Words, "生词本", "Word List" },
        { TrayMenuItem::Import, "导入文章", "Import Article" },
        { TrayMenuItem::Update, "检查更新…", "Check for Updates…" },
        { TrayMenuItem::Settings, "设置…", "Settings…" },
        { TrayMenuItem::Quit, "退出 Vorn", "Quit Vorn" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_menu_label(c.item, Language::Chinese), c.chinese);
        EXPECT_EQ(tray_menu_label(c.item, Language::English), c.english);
    }
}

// tray_menu_layout holds optional entries, and an empty one is a separator written here as "-", so
// the eleven entries are nine items and two separators.
TEST(TrayMenu, ElevenEntriesInMenuOrder)
{
    std::string ids;
    for (const auto& entry : tray_menu_layout)
        ids += entry ? std::string(tray_menu_id(*entry)) + " " : "- ";
    EXPECT_EQ(ids, "quick open - review dict words import - update settings quit ");
}

// Only the exact string "en" selects English; a different case, a region tag, an empty string and
// a missing value all fall back to Chinese.
TEST(TrayMenu, EnglishOnlyForExactlyEn)
{
    EXPECT_EQ(language_of(std::string("en")), Language::English);
    for (auto lang : { std::optional<std::string>("EN"), std::optional<std::string>("en-US"),
             std::optional<std::string>(""), std::optional<std::string>("zh"), std::optional<std::string>() })
        EXPECT_EQ(language_of(lang), Language::Chinese);
}

// A count of 0 drops the count from both texts: the label is the plain item name and the tooltip
// names Quick Lookup instead.
TEST(TrayMenu, ReviewLabelAndTooltipCountDueCards)
{
    EXPECT_EQ(review_label(0, Language::English), "Review");
    EXPECT_EQ(review_label(12, Language::English), "Review (12 due)");
    EXPECT_EQ(review_label(0, Language::Chinese), "开始复习");
    EXPECT_EQ(review_label(12, Language::Chinese), "开始复习（12 张待复习）");
    EXPECT_EQ(tray_tooltip(0, Language::English), "Vorn · Quick Lookup");
    EXPECT_EQ(tray_tooltip(0, Language::Chinese), "Vorn · 快速查词");
    EXPECT_EQ(tray_tooltip(12, Language::English), "Vorn · 12 due for review");
    EXPECT_EQ(tray_tooltip(12, Language::Chinese), "Vorn · 12 张待复习");
    EXPECT_EQ(initial_tray_tooltip, "Vorn");
}

TEST(UpdateMenuText, FollowsStageAndLanguage)
{
    struct Case {
        std::optional<std::string> version;
        std::optional<std::string> stage;
        const char* chinese;
        const char* english;
    };
    // The stage has to match in lower case: "Ready" falls back to Check for Updates, as do the
    // "checking" stage and a missing version or stage. The "{}" row shows the version is inserted
    // as plain text, not read as a format pattern.
    const Case cases[] = {
        { "0.2.3", "ready", "重启以更新 Vorn 0.2.3…", "Restart to Update (0.2.3)…" },
        { "0.2.3", "available", "发现新版本 0.2.3…", "Update Available (0.2.3)…" },
        { "0.2.3", "downloading", "正在下载 Vorn 0.2.3…", "Downloading Vorn 0.2.3…" },
        { "0.2.3", "checking", "检查更新…", "Check for Updates…" },
        { "0.2.3", "Ready", "检查更新…", "Check for Updates…" },
        { std::nullopt, "ready", "检查更新…", "Check for Updates…" },
        { "0.2.3", std::nullopt, "检查更新…", "Check for Updates…" },
        { "{}", "ready", "重启以更新 Vorn {}…", "Restart to Update ({})…" },
    };
    for (const auto& c : cases) {
        TrayUpdateState state { c.version, c.stage, std::nullopt };
        EXPECT_EQ(update_menu_text(state, Language::Chinese), c.chinese);
        EXPECT_EQ(update_menu_text(state, Language::English), c.english);
    }
}

TEST(TrayUpdateState, SerialisesThreeKeysInOrder)
{
    struct Case {
        TrayUpdateState state;
        const char* text;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // Keys come out as version, stage, ratio in that order. A ratio of 1.0 keeps its ".0", 0.1 +
    // 0.2 prints the seventeen digits that round-trip, and NaN or an infinity become null because
    // JSON has no such numbers; the quote in a"b is escaped.
    const Case cases[] = {
        { {}, R"({"version":null,"stage":null,"ratio":null})" },
        { { "0.2.3", "downloading", 0.35 }, R"({"version":"0.2.3","stage":"downloading","ratio":0.35})" },
        { { std::nullopt, std::nullopt, 1.0 }, R"({"version":null,"stage":null,"ratio":1.0})" },
        { { std::nullopt, std::nullopt, 0.1 + 0.2 }, R"({"version":null,"stage":null,"ratio":0.30000000000000004})" },
        { { std::nullopt, std::nullopt, std::nan("") }, R"({"version":null,"stage":null,"ratio":null})" },
        { { std::nullopt, std::nullopt, -infinity }, R"({"version":null,"stage":null,"ratio":null})" },
        { { "a\"b", "x", 2.5 }, R"({"version":"a\"b","stage":"x","ratio":2.5})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialize_tray_update(c.state), c.text);
    // tray_update_json gives the same content as a json value, and it is compared after parsing,
    // so key order plays no part here.
    EXPECT_EQ(tray_update_json({ "0.2.3", "ready", std::nullopt }),
        json::parse(R"({"version":"0.2.3","stage":"ready","ratio":null})"));
}

TEST(ClipboardAnswer, TrimsAndLimitsToTwoThousandScalarValues)
{
    // A missing text and one made only of white space both give JSON null, not an empty string.
    EXPECT_EQ(clipboard_answer(std::nullopt), json(nullptr));
    EXPECT_EQ(clipboard_answer(std::string(" \n\t \r\n")), json(nullptr));
    // Ideographic space U+3000, no-break space U+00A0 and em space U+2003 are trimmed as well as
    // the ASCII white space.
    EXPECT_EQ(clipboard_answer(std::string("\u3000\u00A0word\u2003\n")), json("word"));
    std::string chinese;
    for (int i = 0; i < 2500; ++i)
        chinese += "字";
    auto answer = clipboard_answer(chinese);
    // Each 字 is three UTF-8 bytes, so 2500 of them are cut to 2000 scalar values, which is 6000
    // bytes.
    EXPECT_EQ(answer.get<std::string>().size(), 6000u);
    std::string mixed = "a\xF0\x9F\x98\x80";
    // The limit counts code points, not bytes: "a" plus a four-byte emoji is two values, so a
    // limit of 2 keeps all five bytes and 1 keeps only "a" without splitting the emoji.
    EXPECT_EQ(first_scalar_values(mixed, 2), mixed);
    EXPECT_EQ(first_scalar_values(mixed, 1), "a");
}

TEST(UnicodeTrim, KeepsInnerWhiteSpace)
{
    // U+2028 and U+0085 are trimmed at the ends while the inner space stays; U+200B, the
    // zero-width space, is not treated as white space and is kept.
    EXPECT_EQ(trim_unicode_white_space("\u2028 a b \u0085"), "a b");
    EXPECT_EQ(trim_unicode_white_space("\u200B"), "\u200B");
    EXPECT_EQ(trim_unicode_white_space(""), "");
}
