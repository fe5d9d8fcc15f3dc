/*
 * Checks the dictionary side of the Core in two ways. The CSV reader and the text cleaners are
 * called directly, and dict.suggest and dict.entry are sent as requests to a running Core that
 * uses a fixture dictionary. CoreDictionary's SetUp builds that dictionary into a fresh TempDir
 * before it starts the Core, so each TEST_F sees the same rows and an empty app.db. Some tests
 * also open the built dict.db beside the Core with open_database to read the spelled and spelling
 * tables. One test starts a Core on a dictionary path that does not exist, to see the unavailable
 * answers.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "dictionary/entry_text.hpp"
#include "ecdict_csv.hpp"

namespace core_test {
namespace {

// The reader keeps a backslash-n written inside a field as two characters and drops the CR LF that
// ends a record; turning such sequences into line breaks is left to unescape_lines.
TEST(DictionaryCsv, ReadsQuotedFieldsAndGlossLines)
{
    // The second record has a quoted comma, doubled quotes standing for one quote, and a literal
    // backslash-n, and it ends in CR LF. The third record ends in a bare LF.
    std::istringstream input("word,translation\n\"a, b\",\"x \"\"y\"\"\\nz\"\r\nplain,one\n");
    vorn_dict::CsvReader reader(input);
    EXPECT_EQ(*reader.next(), (std::vector<std::string> { "word", "translation" }));
    EXPECT_EQ(*reader.next(), (std::vector<std::string> { "a, b", "x \"y\"\\nz" }));
    EXPECT_EQ(*reader.next(), (std::vector<std::string> { "plain", "one" }));
    // After the last record, next() gives an empty optional rather than an empty row.
    EXPECT_FALSE(reader.next());
    // Each pair is a raw gloss and its cleaned form. Escaped \n, \r\n and \r each become one line
    // break, and an escaped or real tab becomes a space. Blanks before a break and at either end
    // are trimmed, along with a trailing escaped break. A doubled backslash becomes one, and a
    // lone final backslash stays as written.
    const std::pair<const char*, const char*> escapes[] = {
        { " n. 苹果 \\n[医] 苹果\\n", "n. 苹果\n[医] 苹果" },
        { "第一的\\r\\nart. 累加器", "第一的\nart. 累加器" },
        { "one\\rtwo\\r", "one\ntwo" },
        { "a\\tb\tc\r", "a b c" },
        { "C:\\\\new", "C:\\new" },
        { "ends with \\", "ends with \\" },
    };
    for (const auto& [escaped, plain] : escapes)
        EXPECT_EQ(vorn_dict::unescape_lines(escaped), plain) << escaped;
    // Items are slash-separated key:value pairs kept in order. An item with no colon ("bad") or
    // with an empty value ("x:") is dropped, while "1:p" is kept even though its value is a key
    // letter.
    auto pairs = vorn_dict::parse_exchange("p:went/d:gone/0:go/1:p/bad/x:");
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>> { { "p", "went" }, { "d", "gone" }, { "0", "go" }, { "1", "p" } }));
}

TEST(DictionaryText, FontCodesAndHtmlBecomeWhatTheyMean)
{
    const std::pair<const char*, const char*> phonetics[] = {
        { "di'f\\\\:d", "di'fɜ:d" },
        { "'\\\\:θw\\\\:k", "'ɜ:θwɜ:k" },
        { "di't\\\\ : rәbl", "di'tɜ:rәbl" },
        { "'ɔ:lbɔ:^", "'ɔ:lbɔ:ɡ" },
        { "trailing \\", "trailing ɜ" },
        { "'æpl", "'æpl" },
    };
    for (const auto& [coded, plain] : phonetics)
        EXPECT_EQ(vorn_core::clean_phonetic(coded), plain) << coded;
    // <br /> becomes a line break, and an <X>…<DDX> span becomes one break with the text between
    // the tags dropped. An <X> with no <DDX> is simply removed, and so is a broken tag like </JX.
    // Blanks before a break and at the end are trimmed. Other angle brackets (<美>, <Prison Break>,
    // a < b) are kept.
    const std::pair<const char*, const char*> glosses[] = {
        { "v. 杂物, 零乱的东西<X>零乱<DDX>vt.( clutter的过去式 )", "v. 杂物, 零乱的东西\nvt.( clutter的过去式 )" },
        { "n. 通路;进入<br />v. 存取", "n. 通路;进入\nv. 存取" },
        { "n.</JX(设得兰群岛产的)大贼鸥 ", "n.(设得兰群岛产的)大贼鸥" },
        { "n. <br />pl. 细菌", "n.\npl. 细菌" },
        { "<美>口语 <Prison Break> a < b", "<美>口语 <Prison Break> a < b" },
        { "<X>kept without its end", "kept without its end" },
    };
    for (const auto& [coded, plain] : glosses)
        EXPECT_EQ(vorn_core::clean_gloss(coded), plain) << coded;
}

// Each test gets its own directory, a freshly built dictionary and a Core started on it. The Core
// is held by pointer because its options need the dictionary path, which exists only once SetUp
// has built it.
class CoreDictionary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dictionary = build_fixture_dictionary(m_directory);
        m_core = std::make_unique<CoreHarness>(CoreOptions { m_directory / "app.db", m_dictionary });
    }

    // Members are destroyed in reverse order, so the Core is stopped before the directory holding
    // app.db and dict.db is removed.
    TempDir m_directory;
    std::filesystem::path m_dictionary;
    std::unique_ptr<CoreHarness> m_core;
};

TEST_F(CoreDictionary, SuggestPutsTheWordAndItsLemmaFirst)
{
    json exact = m_core->result("dict.suggest", { { "q", "appl" } });
    EXPECT_EQ(exact["available"], true);
    EXPECT_EQ(exact["mode"], "prefix");
    // The expected order is not alphabetical; it is the rank the Core gives these fixture rows in
    // prefix mode.
    EXPECT_EQ(words_of(exact), (std::vector<std::string> { "apply", "application", "apple", "applet" }));

    json inflected = m_core->result("dict.suggest", { { "q", "went" } });
    // A form with a row of its own comes first, then its lemma taken from the exchange data, whose
    // gloss is shown as stored.
    EXPECT_EQ(words_of(inflected), (std::vector<std::string> { "went", "go" }));
    EXPECT_EQ(inflected["items"][1]["gloss"], "vi. 去, 走");

    // "March" and "march" are one suggestion; the typed spelling wins.
    json march = m_core->result("dict.suggest", { { "q", "march" } });
    EXPECT_EQ(words_of(march), (std::vector<std::string> { "march" }));

    // limit caps how many items come back, whatever the match count.
    json limited = m_core->result("dict.suggest", { { "q", "a" }, { "limit", 2 } });
    EXPECT_EQ(limited["items"].size(), 2u);
}

TEST_F(CoreDictionary, SuggestHandlesEmptyChineseAndUnknownText)
{
    // Blank text gives an empty list in prefix mode, with available still true, rather than an
    // error.
    EXPECT_EQ(m_core->result("dict.suggest", { { "q", "  " } }),
        (json { { "available", true }, { "mode", "prefix" }, { "items", json::array() } }));
    json chinese = m_core->result("dict.suggest", { { "q", "苹果" } });
    EXPECT_EQ(chinese["mode"], "zh");
    EXPECT_EQ(words_of(chinese), (std::vector<std::string> { "apple" }));
    // A single Chinese character that is not a whole term still leads to march.
    json prefix = m_core->result("dict.suggest", { { "q", "行" } });
    EXPECT_EQ(words_of(prefix), (std::vector<std::string> { "march" }));
    // With no prefix match the mode switches to similar, offering the word one letter away
    // (serendipty lacks an i).
    json similar = m_core->result("dict.suggest", { { "q", "serendipty" } });
    EXPECT_EQ(similar["mode"], "similar");
    EXPECT_EQ(words_of(similar), (std::vector<std::string> { "serendipity" }));
}

TEST_F(CoreDictionary, EntryComesWithLemmaTermReadingsAndExtras)
{
    // Lookup ignores case: "Apple" finds the lowercase row, and no via appears because the word
    // has its own entry.
    json apple = m_core->result("dict.entry", { { "word", "Apple" } });
    EXPECT_EQ(apple["available"], true);
    EXPECT_EQ(apple["lemma"], "apple");
    EXPECT_FALSE(apple.contains("via"));
    const json& entry = apple["entry"];
    EXPECT_EQ(entry["word"], "apple");
    EXPECT_EQ(entry["phonetic"], "'æpl");
    // The stored translation comes back with its escapes already turned into line breaks.
    EXPECT_EQ(entry["translation"], "n. 苹果, 家伙\n[医] 苹果");
    EXPECT_EQ(entry["collins"], 3);
    EXPECT_EQ(entry["oxford"], true);
    EXPECT_EQ(entry["exam"], json::array({ "zk", "gk" }));
    EXPECT_EQ(entry["inflections"], json::array({ { { "type", "s" }, { "form", "apples" } } }));
    EXPECT_TRUE(entry["base"].is_null());
    EXPECT_EQ(apple["extras"]["atlas"]["cefr"], "A1");
    EXPECT_EQ(apple["in_wordbook"], false);
    EXPECT_FALSE(apple.contains("term"));
    EXPECT_FALSE(apple.contains("similar"));

    // An inflected form without an entry of its own shows its base form's entry.
    json ran = m_core->result("dict.entry", { { "word", "ran" } });
    EXPECT_EQ(ran["entry"]["word"], "run");
    // via holds the typed form when the entry shown is its base form's.
    EXPECT_EQ(ran["via"], "ran");
    EXPECT_EQ(ran["lemma"], "run");
    // "Running" has its own row, so there is no via, yet its base field and the lemma both lead to
    // run.
    json running = m_core->result("dict.entry", { { "word", "Running" } });
    EXPECT_EQ(running["entry"]["word"], "running");
    EXPECT_EQ(running["entry"]["base"], "run");
    EXPECT_EQ(running["lemma"], "run");

    // The wordbook term of the lemma, and passages of the learner's documents with the forms marked.
    m_core->result("terms.add", { { "entries", { { { "text", "run" } } } } });
    // The text holds ran and runs but never run, so finding both marked proves that readings match
    // the lemma's forms and not the typed word.
    std::string text = "We ran to the harbour. Nobody runs there at night.";
    std::string import_id = m_core->result("documents.import", { { "source", { { "type", "text" }, { "text", text } } } })["import_id"];
    // The import finishes in the background, so the lookup waits for this import's done event.
    ASSERT_TRUE(m_core->wait_event("import.done", [&](const json& data) { return data["import_id"] == import_id; }));
    json looked_up = m_core->result("dict.entry", { { "word", "running" } });
    EXPECT_EQ(looked_up["in_wordbook"], true);
    EXPECT_EQ(looked_up["term"]["text"], "run");
    EXPECT_EQ(looked_up["term"]["status"], 0);
    // Both forms sit in the one document, so a single reading comes back, with each form wrapped
    // in ⟦ ⟧.
    ASSERT_EQ(looked_up["readings"].size(), 1u);
    std::string snippet = looked_up["readings"][0]["snippet"];
    EXPECT_NE(snippet.find("⟦ran⟧"), std::string::npos) << snippet;
    EXPECT_NE(snippet.find("⟦runs⟧"), std::string::npos) << snippet;
    // This single-line text has no separate heading, and its whole line is the title.
    EXPECT_EQ(looked_up["readings"][0]["title"], "We ran to the harbour. Nobody runs there at night.");
}

TEST_F(CoreDictionary, BuiltGlossesHoldNoEscapes)
{
    // Only the cleaned fields are checked here: the translation keeps its line break, and a tab
    // has become a space.
    json tab = m_core->result("dict.entry", { { "word", "tab" } })["entry"];
    EXPECT_EQ(tab["translation"], "n. 标签\nvt. 制表 A");
    EXPECT_EQ(tab["definition"], "n. a key that moves");
    // suggest shows only the first line of the translation as the item's gloss.
    EXPECT_EQ(m_core->result("dict.suggest", { { "q", "tab" } })["items"][0]["gloss"], "n. 标签");
}

// A NUL inside the word is refused by dict.entry with the invalid-params code -32602 and a message
// naming /word. dict.suggest accepts the same text and answers, which is why call is used instead
// of result.
TEST_F(CoreDictionary, NulInAWordIsAnArgumentError)
{
    std::string word = std::string("app") + '\0' + "le";
    json entry = m_core->call("dict.entry", { { "word", word } });
    EXPECT_EQ(entry["error"]["code"], -32602) << entry.dump();
    EXPECT_EQ(entry["error"]["message"], "参数不对：/word 不能含有空字符");
    json suggestion = m_core->call("dict.suggest", { { "q", word } });
    EXPECT_TRUE(suggestion.contains("result")) << suggestion.dump();
}

TEST_F(CoreDictionary, RareHeadwordsGiveWayToLearnersWords)
{
    // Typed text, mode, the words listed: an abbreviation spelt like a misspelling of "the", and a
    // symbol whose count came from "th", do not come first; the row stays in the list, after the word
    // Enter opens. Once the learners' words a text begins run out, learners' words one slip away follow,
    // before a row no learner looks for: a stray last letter ("runn") or a slip in a word ("apple").
    const std::tuple<const char*, const char*, std::vector<std::string>> cases[] = {
        { "teh", "prefix", { "the", "teh" } },
        { "th", "prefix", { "the", "Th" } },
        { "Th", "prefix", { "the", "Th" } },
        { "runn", "prefix", { "running", "run", "runs" } },
        { "apple", "prefix", { "apple", "apply", "applet" } },
    };
    // Both the mode and the full order are checked for every case, each tagged with its typed
    // text.
    for (const auto& [typed, mode, words] : cases) {
        json answer = m_core->result("dict.suggest", { { "q", typed } });
        EXPECT_EQ(answer["mode"], mode) << typed;
        EXPECT_EQ(words_of(answer), words) << typed;
    }
    // Looking up teh directly still shows its own entry, with the common word offered as its only
    // similar word.
    json teh = m_core->result("dict.entry", { { "word", "teh" } });
    EXPECT_EQ(teh["entry"]["word"], "teh");
    ASSERT_EQ(teh["similar"].size(), 1u);
    EXPECT_EQ(teh["similar"][0]["word"], "the");
    // deferred's stored phonetic carries the same font code as the first phonetic case above, and
    // comes back decoded.
    json deferred = m_core->result("dict.entry", { { "word", "deferred" } })["entry"];
    EXPECT_EQ(deferred["phonetic"], "di'fɜ:d");
    EXPECT_EQ(deferred["translation"], "a. 推迟的\n[计] 递延的");
}

TEST_F(CoreDictionary, MisspellingsReachFormsAndOtherWords)
{
    // Typed text, mode, the words listed: a plain word no learner looks for one edit away, a word whose
    // gloss names something but which the exam lists hold, and a rare row one slip from a learner's word.
    const std::tuple<const char*, const char*, std::vector<std::string>> cases[] = {
        { "timeot", "similar", { "timeout" } },
        { "aplly", "prefix", { "apply", "aplly", "apple" } },
        { "apllyy", "similar", { "apply" } },
        { "anonymus", "similar", { "anonymous" } },
    };
    for (const auto& [typed, mode, words] : cases) {
        json answer = m_core->result("dict.suggest", { { "q", typed } });
        EXPECT_EQ(answer["mode"], mode) << typed;
        EXPECT_EQ(words_of(answer), words) << typed;
    }
    // Which spellings have keys, at what rank: forms about as common as their base, after it; other
    // words after every learner's word; no keys for a rare row one slip from a learner's word.
    auto database = open_database(m_dictionary);
    // Ranks as stored in spelled. Forms as common as their base rank after it (apply 500, applies
    // 1000), and timeout sits past every learner's word. aplly has a spelled row but a null rank,
    // read here as -1.
    const std::pair<const char*, long long> ranks[] = {
        { "apply", 500 }, { "applies", 1000 }, { "went", 70 }, { "anonymous", 4318 }, { "timeout", 1000007 }, { "aplly", -1 },
    };
    for (const auto& [word, rank] : ranks) {
        // spelled is searched by its lowercase column, so each word here is written in lowercase.
        auto found = database->scalar("SELECT rank FROM spelled WHERE lower = ?", { word });
        ASSERT_TRUE(found) << word;
        // An empty optional means no row at all and stops the test; a present but null value is
        // mapped to -1 for the comparison.
        EXPECT_EQ(found->is_null() ? -1 : found->get<long long>(), rank) << word;
    }
    // How many letters each key of "apply" drops: a search within one edit reads none that drop two.
    const std::pair<const char*, long long> keys[] = { { "apply", 0 }, { "aply", 1 }, { "pply", 1 }, { "apy", 2 } };
    // Each key is the spelling with letters removed, and depth counts them: aply and pply drop
    // one, apy drops two.
    for (const auto& [key, dropped] : keys) {
        // The join through spelled_id keeps the check to keys that belong to apply; another word
        // could share the key.
        auto found = database->scalar(
            "SELECT s.depth FROM spelling s JOIN spelled w ON w.id = s.spelled_id WHERE w.lower = 'apply' AND s.key = ?",
            { key });
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(found->is_null() ? -1 : found->get<long long>(), dropped) << key;
    }
}

TEST_F(CoreDictionary, UnknownWordOffersSimilarOnes)
{
    // serrene has no row, so the answer carries neither entry nor term, only its similar words.
    json unknown = m_core->result("dict.entry", { { "word", "serrene" } });
    EXPECT_FALSE(unknown.contains("entry"));
    EXPECT_FALSE(unknown.contains("term"));
    ASSERT_TRUE(unknown.contains("similar"));
    std::vector<std::string> words;
    for (const auto& item : unknown["similar"])
        words.push_back(item["word"]);
    EXPECT_EQ(words, (std::vector<std::string> { "serene" }));
    // A quote in the word cannot break the document search.
    EXPECT_TRUE(m_core->call("dict.entry", { { "word", "a\" OR \"b" } }).contains("result"));
}

TEST(CoreDictionaryMissing, AnswersUnavailable)
{
    TempDir directory;
    // The dictionary path names no file, yet the Core still starts and answers requests.
    CoreHarness core({ directory / "app.db", directory / "no-such-dict.db" });
    EXPECT_EQ(core.result("dict.suggest", { { "q", "apple" } }),
        (json { { "available", false }, { "mode", "prefix" }, { "items", json::array() } }));
    json entry = core.result("dict.entry", { { "word", "apple" } });
    EXPECT_EQ(entry["available"], false);
    // lemma falls back to the typed word, and similar is an empty array rather than absent.
    EXPECT_EQ(entry["lemma"], "apple");
    EXPECT_EQ(entry["similar"], json::array());
}

} // namespace
} // namespace core_test
