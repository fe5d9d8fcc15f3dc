// The Core's answers on the dictionary built from the whole of ECDICT. Skipped when it has not been built.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "dictionary/dictionary.hpp"
#include "support/built_path.hpp"

namespace core_test {
namespace {

namespace fs = std::filesystem;

bool lists(const json& answer, const std::string& word)
{
    auto words = words_of(answer);
    return std::find(words.begin(), words.end(), word) != words.end();
}

class FullDictionary : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path dictionary = vorn_test::built_path(VORN_FULL_DICTIONARY);
        if (!fs::exists(dictionary) || fs::file_size(dictionary) == 0)
            GTEST_SKIP() << dictionary << " has not been built";
        m_table = open_database(dictionary.string());
        m_core = std::make_unique<CoreHarness>(CoreOptions { m_directory / "app.db", dictionary });
    }

    std::vector<std::string> column(const std::string& sql, const vorn_core::SqlArgs& args = {})
    {
        std::vector<std::string> values;
        auto rows = m_table->query(sql, args);
        EXPECT_TRUE(rows) << sql;
        for (const auto& row : rows.value_or(std::vector<json> {}))
            values.push_back(row.begin()->get<std::string>());
        return values;
    }

    // Plain words (below `rank`) or rare ones (that are no form of another word), most frequent first.
    std::vector<std::string> plain_words(int rank, int count)
    {
        return column("SELECT lower FROM entries WHERE rank < ?1 AND lower NOT GLOB '*[^a-z]*' "
                      "GROUP BY lower ORDER BY min(rank) LIMIT ?2",
            { rank, count });
    }
    std::vector<std::string> rare_words(int count)
    {
        return column("SELECT lower FROM entries WHERE rank BETWEEN 40000 AND 80000 AND lower NOT GLOB '*[^a-z]*' "
                      "AND base IS NULL AND lower NOT IN (SELECT form FROM lemmas) "
                      "GROUP BY lower ORDER BY min(rank) LIMIT ?1",
            { count });
    }

    // The import.done event of a text imported as a document.
    json import_text(const std::string& text)
    {
        json answer = m_core->result("documents.import", { { "source", { { "type", "text" }, { "text", text } } } });
        auto done = m_core->wait_event(
            "import.done", [&](const json& data) { return data["import_id"] == answer["import_id"]; }, 120s);
        EXPECT_TRUE(done && (*done)["ok"] == true);
        return done.value_or(json::object());
    }

    TempDir m_directory;
    std::unique_ptr<vorn_core::Database> m_table;
    std::unique_ptr<CoreHarness> m_core;
};

TEST_F(FullDictionary, PrefixesOfCommonLongWordsListWordsInFrequencyOrder)
{
    constexpr std::size_t limit = 20;
    // Every 20th of the common words of 8 letters or more, and every prefix of 3 letters or more.
    auto common = column("SELECT lower FROM entries WHERE rank < 30000 AND length(lower) >= 8 "
                         "AND lower NOT GLOB '*[^a-z]*' GROUP BY lower ORDER BY min(rank)");
    ASSERT_GT(common.size(), 3000u);
    std::set<std::string> prefixes { "automat", "interna", "capital" };
    for (std::size_t index = 0; index < common.size(); index += 20)
        for (std::size_t length = 3; length < common[index].size(); ++length)
            prefixes.insert(common[index].substr(0, length));

    // The learners' words and their forms.
    auto spelled = column("SELECT lower FROM spelled WHERE rank < ? UNION SELECT lower FROM entries WHERE learner = 1",
        { vorn_core::k_other_spelling_rank });
    std::set<std::string> learners(spelled.begin(), spelled.end());

    for (const auto& prefix : prefixes) {
        // A rare headword ("ahis", or "ADS" where "ads" is typed) may be a misspelling of a far more common
        // word one edit away.
        if (!column("SELECT word FROM entries WHERE lower = ?", { prefix }).empty()
            && column("SELECT word FROM entries WHERE lower = ?1 AND word = ?1 AND learner = 1", { prefix }).empty())
            continue;
        json answer = m_core->result("dict.suggest", { { "q", prefix }, { "limit", limit } });
        ASSERT_EQ(answer["mode"], "prefix") << prefix;
        auto words = words_of(answer);
        // The exact word and its lemmas come first when it is a learner's word in lower case, then every
        // other headword with the prefix by rank.
        std::set<std::string> heads;
        for (const auto& word : column("SELECT lower FROM entries WHERE lower = ?1 AND word = ?1 AND learner = 1 UNION "
                                       "SELECT lemma FROM lemmas JOIN entries ON entries.lower = lemma WHERE form = ?1 "
                                       "AND EXISTS (SELECT 1 FROM entries WHERE lower = ?1 AND word = ?1 AND learner = 1)",
                 { prefix }))
            heads.insert(word);
        std::vector<std::string> expected;
        std::set<std::string> seen = heads;
        for (const auto& word : column("SELECT lower FROM entries WHERE lower >= ? AND lower < ? ORDER BY rank, id",
                 { prefix, prefix + "\x7F" })) {
            if (expected.size() + heads.size() >= limit)
                break;
            if (seen.insert(word).second)
                expected.push_back(word);
        }
        ASSERT_GE(words.size(), heads.size()) << prefix;
        std::vector<std::string> lowered;
        for (const auto& word : words)
            lowered.push_back(vorn_core::lower_ascii(word));
        EXPECT_EQ(std::set<std::string>(lowered.begin(), lowered.begin() + static_cast<long>(heads.size())), heads)
            << prefix;
        // Once the learners' words it begins run out, learners' words one slip away ("absorbe": "absorb")
        // may follow them, before the other headwords; those it begins keep their order.
        std::vector<std::string> begun;
        std::size_t close = 0;
        bool learners_run = true;
        for (std::size_t index = heads.size(); index < lowered.size(); ++index) {
            const auto& word = lowered[index];
            bool learner = learners.count(word) != 0;
            if (word.rfind(prefix, 0) == 0) {
                begun.push_back(word);
                learners_run = learners_run && learner;
                continue;
            }
            EXPECT_TRUE(learner && learners_run) << prefix << ": " << word;
            ++close;
        }
        std::size_t listed = std::min(begun.size(), expected.size());
        EXPECT_EQ(begun, std::vector<std::string>(expected.begin(), expected.begin() + static_cast<long>(listed)))
            << prefix;
        EXPECT_TRUE(lowered.size() == limit || begun.size() == expected.size()) << prefix;
        EXPECT_TRUE(close == 0 || heads.size() + begun.size() < limit) << prefix;
    }

    json automat = m_core->result("dict.suggest", { { "q", "automat" } });
    EXPECT_TRUE(lists(automat, "automatically") && lists(automat, "automation")) << automat.dump();
    EXPECT_TRUE(lists(m_core->result("dict.suggest", { { "q", "interna" } }), "international"));
    json capital = m_core->result("dict.suggest", { { "q", "capital" } });
    EXPECT_TRUE(lists(capital, "capitalism") && lists(capital, "capitalist")) << capital.dump();
}

TEST_F(FullDictionary, CommonMisspellingsSuggestTheWordMeantFirst)
{
    const std::pair<const char*, const char*> misspellings[] = {
        { "acommodate", "accommodate" },
        { "recieve", "receive" },
        { "definately", "definitely" },
        { "acomodate", "accommodate" },
        { "freind", "friend" },
        { "adress", "address" },
        { "independant", "independent" },
        { "maintainance", "maintenance" },
        { "recomend", "recommend" },
        { "reccomend", "recommend" },
        { "rythm", "rhythm" },
        { "foriegn", "foreign" },
        { "pronounciation", "pronunciation" },
        { "concious", "conscious" },
        { "wierd", "weird" },
        { "tommorow", "tomorrow" },
        { "beleive", "believe" },
        { "goverment", "government" },
        { "neccessary", "necessary" },
        { "existance", "existence" },
    };
    for (const auto& [typed, meant] : misspellings) {
        json answer = m_core->result("dict.suggest", { { "q", typed } });
        EXPECT_EQ(answer["mode"], "similar") << typed;
        ASSERT_FALSE(answer["items"].empty()) << typed;
        EXPECT_EQ(answer["items"][0]["word"], meant) << typed << ": " << answer.dump();
        json entry = m_core->result("dict.entry", { { "word", typed } });
        ASSERT_FALSE(entry["similar"].empty()) << typed;
        EXPECT_EQ(entry["similar"][0]["word"], meant) << typed;
    }
}

TEST_F(FullDictionary, TextsThatAreNoLearnersWordAreAnsweredWithTheWordMeant)
{
    // Misspellings of common words, and texts that begin an obscure headword ("seperately excited
    // generator", "Ahvenanmaa", "wehnelt"). ECDICT has rows for some misspellings ("teh", "occured"):
    // the word meant comes first, for Enter to open, and the row after it.
    const std::tuple<const char*, const char*, const char*> misspellings[] = {
        { "seperate", "separate", nullptr }, { "teh", "the", "teh" }, { "ahve", "have", nullptr },
        { "wehn", "when", nullptr }, { "occured", "occurred", "occured" }, { "untill", "until", "untill" },
        { "confortable", "comfortable", "confortable" }, { "adn", "and", "adn" },
        { "targetted", "targeted", "targetted" }, { "apperared", "appeared", nullptr },
        { "srouce", "source", nullptr }, { "recieve", "receive", nullptr },
    };
    for (const auto& [typed, meant, row] : misspellings) {
        json answer = m_core->result("dict.suggest", { { "q", typed }, { "limit", 8 } });
        EXPECT_EQ(answer["mode"], row ? "prefix" : "similar") << typed;
        ASSERT_FALSE(answer["items"].empty()) << typed;
        EXPECT_EQ(answer["items"][0]["word"], meant) << typed << ": " << answer.dump();
        if (row) {
            EXPECT_EQ(answer["items"][1]["word"], row) << typed << ": " << answer.dump();
        }
        json entry = m_core->result("dict.entry", { { "word", typed } });
        ASSERT_FALSE(entry["similar"].empty()) << typed;
        EXPECT_EQ(entry["similar"][0]["word"], meant) << typed;
    }
    // Two slips in a short word, a swap among them.
    for (const char* typed : { "thses", "ahev" })
        EXPECT_EQ(m_core->result("dict.suggest", { { "q", typed } })["mode"], "similar") << typed;
    EXPECT_TRUE(lists(m_core->result("dict.suggest", { { "q", "thses" } }), "these"));
    EXPECT_TRUE(lists(m_core->result("dict.suggest", { { "q", "ahev" } }), "have"));
}

TEST_F(FullDictionary, LearnersWordsComeFirstAndFormsOpenTheirBase)
{
    // Typed text, mode, first word; names, symbols and abbreviations spelt like the text wait their turn.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "th", "prefix", "the" }, { "dis", "prefix", "discuss" }, { "di", "prefix", "different" },
        { "co", "prefix", "could" }, { "rece", "prefix", "receive" }, { "Dr", "prefix", "Dr" },
        { "gave up", "prefix", "give up" }, { "gives up", "prefix", "give up" },
        { "looked after", "prefix", "look after" }, { "set off", "prefix", "set off" },
        { "苹果", "zh", "apple" },
    };
    for (const auto& [typed, mode, first] : cases) {
        json answer = m_core->result("dict.suggest", { { "q", typed }, { "limit", 8 } });
        EXPECT_EQ(answer["mode"], mode) << typed;
        ASSERT_FALSE(answer["items"].empty()) << typed;
        EXPECT_EQ(answer["items"][0]["word"], first) << typed << ": " << answer.dump();
    }
    EXPECT_NE(m_core->result("dict.suggest", { { "q", "dr" } })["items"][0]["word"], "Dr");

    const std::tuple<const char*, const char*, const char*> entries[] = {
        { "gave up", "give up", "give up" }, { "gives up", "give up", "give up" },
        { "looked after", "look after", "look after" }, { "am", "AM", "be" }, { "is", "is", "be" },
        { "are", "are", "be" }, { "was", "was", "be" }, { "were", "were", "be" }, { "been", "been", "be" },
    };
    for (const auto& [typed, headword, lemma] : entries) {
        json entry = m_core->result("dict.entry", { { "word", typed } });
        EXPECT_EQ(entry["entry"]["word"], headword) << typed;
        EXPECT_EQ(entry["lemma"], lemma) << typed;
    }
    EXPECT_EQ(m_core->result("dict.entry", { { "word", "gave up" } })["via"], "gave up");
}

TEST_F(FullDictionary, ChineseWordsListTheEnglishWordTheyMeanFirst)
{
    // Built without CC-CEDICT (its package could not be fetched), the Chinese index ranks by ECDICT alone.
    if (column("SELECT term FROM zh WHERE rank < 0 LIMIT 1").empty())
        GTEST_SKIP() << "built without CC-CEDICT";
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        { "你好", { "hello", "hi" } }, { "苹果", { "apple" } }, { "蘋果", { "apple" } }, { "谢谢", { "thank" } },
        { "再见", { "goodbye" } }, { "书", { "book" } },
    };
    for (const auto& [typed, first] : cases) {
        json answer = m_core->result("dict.suggest", { { "q", typed }, { "limit", 8 } });
        EXPECT_EQ(answer["mode"], "zh") << typed;
        auto words = words_of(answer);
        words.resize(std::min(words.size(), first.size()));
        EXPECT_EQ(words, first) << typed << ": " << answer.dump();
    }
}

TEST_F(FullDictionary, PhoneticsAndGlossesHoldNoFontCodesOrHtml)
{
    // Notes and titles in angle brackets are the dictionary's own ("<美>", "<Prison Break>").
    auto coded = column("SELECT word FROM entries WHERE instr(phonetic, '\\') OR instr(phonetic, '^') "
                        "OR instr(translation, '<br') OR instr(translation, '<X>') OR instr(translation, '<DDX>') "
                        "OR instr(translation, '</') OR instr(gloss, '<br') OR instr(gloss, '</')");
    EXPECT_TRUE(coded.empty()) << coded.size() << " entries, the first " << coded.front();
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "deferred", "di'fɜ:d", "a. 推迟的, 迟延的\n[计] 递延的" },
        { "cluttered", "ˈklʌtəd", "v. 杂物, 零乱的东西\nvt.( clutter的过去式和过去分词 ); 乱糟糟地堆满, 把…弄得很乱; （以…） 塞满…" },
        { "earthwork", "'ɜ:θwɜ:k", nullptr },
    };
    for (const auto& [word, phonetic, translation] : cases) {
        json entry = m_core->result("dict.entry", { { "word", word } })["entry"];
        EXPECT_EQ(entry["phonetic"], phonetic) << word;
        if (translation) {
            EXPECT_EQ(entry["translation"], translation) << word;
        }
    }
}

TEST_F(FullDictionary, GlossesOfCommonWordsHoldNoEscapes)
{
    auto escaped = column("SELECT word FROM entries WHERE rank < 100000 AND ("
                          "instr(translation, '\\') OR instr(gloss, '\\') OR instr(definition, '\\n') OR "
                          "instr(definition, '\\r') OR instr(definition, '\\t') OR instr(translation, char(13)) OR "
                          "instr(definition, char(13)))");
    EXPECT_TRUE(escaped.empty()) << escaped.size() << " entries, the first " << escaped.front();
    json a = m_core->result("dict.suggest", { { "q", "a" } });
    for (const auto& item : a["items"])
        EXPECT_EQ(item["gloss"].get<std::string>().find_first_of("\\\r"), std::string::npos) << item.dump();
    EXPECT_EQ(m_core->result("dict.entry", { { "word", "a" } })["entry"]["translation"].get<std::string>().find('\\'),
        std::string::npos);
}

// Three stories of plainly different difficulty, and the easy one once more with its verbs and nouns
// in their base forms.
constexpr const char* k_easy = "Tom has a cat. He went to the park and played with his friends. They ran and "
                               "jumped and laughed. The cat watched the birds in the trees. Then they walked home "
                               "and ate dinner with their mother. It was a happy day.";
constexpr const char* k_easy_base = "Tom have a cat. He go to the park and play with his friend. They run and jump "
                                    "and laugh. The cat watch the bird in the tree. Then they walk home and eat "
                                    "dinner with their mother. It is a happy day.";
constexpr const char* k_middle = "Scientists have discovered that coral reefs recover faster than expected when "
                                 "local fishing is restricted. The researchers monitored dozens of reefs over a "
                                 "decade and found that protected areas regained their diversity within a few years, "
                                 "although rising ocean temperatures remain a serious threat to their long-term "
                                 "survival.";
constexpr const char* k_hard = "Epistemological scepticism contends that ostensibly incontrovertible propositions "
                               "remain susceptible to equivocation; its proponents juxtapose phenomenological "
                               "introspection with the ineffable heterogeneity of perceptual idiosyncrasies, "
                               "thereby repudiating foundationalist axioms and their putative infallibility.";

TEST_F(FullDictionary, LevelsFollowDifficultyAndRankFormsAsTheirBase)
{
    std::map<std::string, std::string> levels;
    for (const char* text : { k_easy, k_easy_base, k_middle, k_hard })
        levels[text] = import_text(text).value("level", "");
    EXPECT_EQ(levels[k_easy], levels[k_easy_base]);
    EXPECT_EQ(levels[k_easy], "A1");
    // CEFR names sort in their order.
    EXPECT_LT(levels[k_easy], levels[k_middle]);
    EXPECT_LT(levels[k_middle], levels[k_hard]);
}

TEST_F(FullDictionary, GradedTextsComeOutInOrderEachWithinOneLevel)
{
    // Texts written for this test, and the licence text of a well-known permissive licence.
    const std::pair<const char*, const char*> graded[] = {
        { "a1_dialogue.txt", "A1" }, { "a2_story.txt", "A2" }, { "news_b1b2.txt", "B1" },
        { "licence_c1.txt", "C1" }, { "abstract_c1c2.txt", "C2" },
    };
    const std::string order = "A1A2B1B2C1C2";
    std::size_t previous = 0;
    for (const auto& [file, level] : graded) {
        std::ifstream input(fs::path(vorn_test::built_path(VORN_LEVEL_TEXTS)) / file);
        std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty()) << file;
        std::string found = import_text(text).value("level", "");
        std::size_t at = order.find(found);
        ASSERT_NE(at, std::string::npos) << file << ": " << found;
        // Within one level of the grade, and not below the text before it.
        EXPECT_LE(std::max(at, order.find(level)) - std::min(at, order.find(level)), 2u) << file << ": " << found;
        EXPECT_GE(at, previous) << file << ": " << found;
        previous = at;
    }
}

TEST_F(FullDictionary, ContractionsFormsAndNamesDoNotMakeAnEasyTextHard)
{
    // Each pair: an easy text, and the same with contractions, forms of be and textbook names.
    const std::pair<const char*, const char*> pairs[] = {
        { "I do not like it. It is not my book. You are my friend. I can not go.",
            "I don't like it. It's not my book. You're my friend. I cannot go. I'm sorry, I can't." },
        { "My friends are at school. We were happy. They have been here.",
            "Li Lei and Han Meimei are at school. Li Lei was happy. Han Meimei has been here." },
    };
    for (const auto& [plain, marked] : pairs) {
        EXPECT_EQ(import_text(plain)["level"], "A1") << plain;
        EXPECT_EQ(import_text(marked)["level"], "A1") << marked;
    }
}

TEST_F(FullDictionary, EveryDistinctWordOfALongTextCounts)
{
    // 3,500 different plain words first, then a long run of rare ones: the rare ones must count.
    auto plain = plain_words(5000, 3500);
    auto rare = rare_words(1500);
    ASSERT_GT(plain.size(), 3000u);
    ASSERT_EQ(rare.size(), 1500u);
    std::string text;
    for (std::size_t index = 0; index < plain.size(); ++index)
        text += plain[index] + (index % 12 == 11 ? ".\n" : " ");
    for (const auto& word : rare)
        text += word + " ";
    EXPECT_EQ(import_text(text)["level"], "C2");
}

TEST_F(FullDictionary, ALongTextIsCountedWholeAndLevelledFromWordsThroughout)
{
    // 100,000 plain words and then 50,000 rare ones: more than the level looks at, so it must look
    // at words from the whole text, and the reading time must still count every word.
    auto plain = plain_words(2000, 100);
    auto rare = rare_words(100);
    ASSERT_EQ(plain.size(), 100u);
    ASSERT_EQ(rare.size(), 100u);
    std::string text;
    for (int index = 0; index < 150000; ++index)
        text += (index < 100000 ? plain : rare)[index % 100] + (index % 12 == 11 ? ".\n" : " ");
    json done = import_text(text);
    // A third of its words rare, in sentences of twelve: C1; A1 had only the start been read.
    EXPECT_EQ(done["level"], "C1");
    EXPECT_EQ(done["minutes"], 750);
}

} // namespace
} // namespace core_test
