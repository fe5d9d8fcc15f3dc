// The Core's answers on the dictionary built from the whole of ECDICT. Skipped when it has not been built.
#include <set>

#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "dictionary/dictionary.hpp"

namespace core_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> words_of(const json& items)
{
    std::vector<std::string> words;
    for (const auto& item : items)
        words.push_back(item["word"]);
    return words;
}

bool lists(const json& answer, const std::string& word)
{
    auto words = words_of(answer["items"]);
    return std::find(words.begin(), words.end(), word) != words.end();
}

class FullDictionary : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(VORN_FULL_DICTIONARY) || fs::file_size(VORN_FULL_DICTIONARY) == 0)
            GTEST_SKIP() << VORN_FULL_DICTIONARY << " has not been built";
        m_table = open_database(VORN_FULL_DICTIONARY);
        m_core = std::make_unique<CoreHarness>(CoreOptions { m_directory / "app.db", fs::path(VORN_FULL_DICTIONARY) });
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

    for (const auto& prefix : prefixes) {
        // A rare headword ("ahis") may be a misspelling of a far more common word one edit away.
        if (!column("SELECT word FROM entries WHERE lower = ? AND learner = 0 AND rank > 5000", { prefix }).empty()
            && column("SELECT word FROM entries WHERE lower = ? AND learner = 1", { prefix }).empty())
            continue;
        json answer = m_core->result("dict.suggest", { { "q", prefix }, { "limit", limit } });
        ASSERT_EQ(answer["mode"], "prefix") << prefix;
        auto words = words_of(answer["items"]);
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
        EXPECT_EQ(std::vector<std::string>(lowered.begin() + static_cast<long>(heads.size()), lowered.end()), expected)
            << prefix;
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
    EXPECT_EQ(done["level"], "C2");
    EXPECT_EQ(done["minutes"], 750);
}

} // namespace
} // namespace core_test
