/*
 * Drives the Core's term and statistics methods through CoreHarness against a temporary database.
 * It adds words and phrases, marks them through every status stage, and lists them by view,
 * status, text and page. It also checks the summary and series statistics, built from reading,
 * status and review rows that the tests write straight into the database. Statistics are compared
 * before a mark and after its undo to show that the undo leaves no trace.
 */
#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "kernel/clock.hpp"

namespace core_test {
namespace {

TEST(CoreTerms, AddPutsWordsInTheWordbookWithADueCard)
{
    TempDir directory;
    // The fixture dictionary supplies the IPA and meaning for "apple". An explicit meaning, as
    // given for "take off", is used as written.
    CoreHarness core({ directory / "app.db", build_fixture_dictionary(directory) });
    json added = core.result("terms.add",
        { { "entries", { { { "text", "Apple" } }, { { "text", "take  off" }, { "meaning", "起飞" } } } } });
    ASSERT_EQ(added["created"].size(), 2u);
    // The text is stored in lower case while display keeps the case as typed. The double space in
    // "take  off" collapses to one, and the two words make a phrase.
    EXPECT_EQ(added["created"][0]["text"], "apple");
    EXPECT_EQ(added["created"][0]["display"], "Apple");
    EXPECT_EQ(added["created"][0]["status"], 0);
    EXPECT_EQ(added["created"][0]["ipa"], "'æpl");
    EXPECT_EQ(added["created"][0]["meaning"], "n. 苹果, 家伙\n[医] 苹果");
    EXPECT_EQ(added["created"][1]["kind"], "phrase");
    EXPECT_EQ(added["created"][1]["text"], "take off");
    EXPECT_EQ(added["created"][1]["meaning"], "起飞");
    EXPECT_TRUE(added["undo"].contains("undo_id"));

    // With limit 1, a single item comes back and the cursor is "1", while total and the due count
    // still say 2.
    json due = core.result("terms.list", { { "view", "due" }, { "limit", 1 } });
    EXPECT_EQ(due["counts"]["due"], 2);
    EXPECT_EQ(due["total"], 2);
    EXPECT_EQ(due["items"].size(), 1u);
    EXPECT_EQ(due["cursor"], "1");

    // Adding words already in the wordbook creates nothing and offers no undo.
    json again = core.result("terms.add", { { "entries", { { { "text", "apple" } } } } });
    EXPECT_EQ(again["created"], json::array());
    EXPECT_FALSE(again.contains("undo"));
}

TEST(CoreTerms, MarkSetsEveryStageAndCardsOnlyForLearningStages)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    struct Case {
        std::string word;
        int status;
        bool due;
    };
    // Stages 0 to 4 get a due card; stages 5, 97 and 98 get none.
    std::vector<Case> cases { { "a0", 0, true }, { "a1", 1, true }, { "a2", 2, true }, { "a3", 3, true }, { "a4", 4, true },
        { "a5", 5, false }, { "a97", 97, false }, { "a98", 98, false } };
    for (const auto& item : cases) {
        json marked = core.result("terms.mark", { { "text", item.word }, { "status", item.status } });
        EXPECT_TRUE(marked["previous"].is_null()) << item.word;
        EXPECT_EQ(marked["term"]["status"], item.status);
        EXPECT_EQ(marked["term"]["due"].is_null(), !item.due) << item.word;
        EXPECT_TRUE(marked.contains("undo"));
    }
    json counts = core.result("terms.list", { { "view", "all" } })["counts"];
    // The all view counts six of the eight marked words, and the due count of five matches stages
    // 0 to 4.
    EXPECT_EQ(counts, (json { { "all", 6 }, { "learning", 5 }, { "new", 1 }, { "due", 5 }, { "mastered", 1 },
                          { "known", 1 }, { "ignored", 1 } }));

    // "A5" finds the word stored as "a5". Moving it from 5 to 2 gives it a card, so the due count
    // rises to six.
    json remarked = core.result("terms.mark", { { "text", "A5" }, { "status", 2 } });
    EXPECT_EQ(remarked["previous"], 5);
    EXPECT_EQ(core.result("terms.list", { { "view", "due" } })["counts"]["due"], 6);

    // "a9" finds nothing in the all view, though a97 and a98 exist. This matches the all count of
    // six, which leaves those two words out.
    json filtered = core.result("terms.list", { { "view", "all" }, { "q", "a9" } });
    EXPECT_EQ(filtered["total"], 0);
    EXPECT_EQ(core.result("terms.list", { { "view", "known" } })["items"][0]["text"], "a97");
    EXPECT_EQ(core.result("terms.list", { { "status", 3 } })["items"][0]["text"], "a3");
}

TEST(CoreStats, SummaryAndSeriesCountStudyDays)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    core.result("terms.mark", { { "text", "today" }, { "status", 5 } });
    {
        auto database = open_database(directory / "app.db");
        std::int64_t now = vorn_core::now_ms();
        // Reading on the two days before today, a gap, then three days of an older run.
        for (int back : { 1, 2, 4, 5, 6 }) {
            std::string date = vorn_core::local_date(vorn_core::local_day_start(now, back));
            ASSERT_TRUE(database->execute("INSERT INTO reading_time (date, document_id, ms) VALUES (?, 'd', ?)",
                { date, back == 1 ? 150000 : 60000 }));
        }
        std::string old = vorn_core::local_date(vorn_core::local_day_start(now, 40));
        ASSERT_TRUE(database->execute("INSERT INTO status_logs (id, term_id, from_status, to_status, created_at, date) "
                                      "VALUES ('x', 't', 4, 5, 0, ?)",
            { old }));
        // Two reviews today, rated 3 and 1, give reviews 2 and retention 0.5.
        ASSERT_TRUE(database->execute("INSERT INTO review_logs (id, card_id, term_id, rating, reviewed_at, date) VALUES "
                                      "('r1', 'c', 't', 3, 0, ?), ('r2', 'c', 't', 1, 0, ?)",
            { vorn_core::local_date(now), vorn_core::local_date(now) }));
    }
    json summary = core.result("stats.summary", json::object());
    EXPECT_EQ(summary["streak"], 3);
    EXPECT_EQ(summary["longest_streak"], 3);
    EXPECT_EQ(summary["study_days"], 6);
    EXPECT_EQ(summary["minutes"], 7);
    EXPECT_EQ(summary["mastered"], 1);
    EXPECT_EQ(summary["mastered_delta"], 1);
    EXPECT_EQ(summary["prev_delta"], 1);
    EXPECT_EQ(summary["words"], 1);
    EXPECT_EQ(summary["reviews"], 2);
    EXPECT_EQ(summary["retention"], 0.5);

    json series = core.result("stats.series", { { "metrics", { "minutes", "reviews" } }, { "days", 3 } });
    EXPECT_EQ(series["dates"].size(), 3u);
    EXPECT_EQ(series["dates"][2], vorn_core::local_date(vorn_core::now_ms()));
    // Dates run oldest first. Day 2 back has 60000 ms, one minute, and day 1 back has 150000 ms,
    // 2.5 minutes, reported as 3. Today has no reading.
    EXPECT_EQ(series["series"]["minutes"], json::array({ 1, 3, 0 }));
    EXPECT_EQ(series["series"]["reviews"], json::array({ 0, 0, 2 }));
    json today = core.result("stats.series", { { "metrics", { "minutes" } }, { "days", 1 } });
    EXPECT_EQ(today["series"]["minutes"], json::array({ 0 }));
}

TEST(CoreStats, UndoTakesAMarkOutOfEveryStatistic)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    // A word learnt yesterday, so the history is not empty before the mark.
    core.result("terms.mark", { { "text", "harbour" }, { "status", 1 } });
    {
        auto database = open_database(directory / "app.db");
        std::string yesterday = vorn_core::local_date(vorn_core::local_day_start(vorn_core::now_ms(), 1));
        // The setup mark's log moves to yesterday, so today has no activity until the marks below
        // and each mark adds exactly one study day.
        ASSERT_TRUE(database->execute("UPDATE status_logs SET date = ?", { yesterday }));
    }
    const json ranges[] = { json::object(), { { "range", 90 } } };
    const json series_request = { { "metrics", { "mastered", "words" } }, { "days", 7 } };
    std::vector<json> before;
    for (const auto& range : ranges)
        before.push_back(core.result("stats.summary", range));
    json series_before = core.result("stats.series", series_request);

    // A new word marked mastered, and a known one moved to mastered: each undone.
    for (const char* text : { "lighthouse", "harbour" }) {
        json marked = core.result("terms.mark", { { "text", text }, { "status", 5 } });
        json during = core.result("stats.summary", json::object());
        // During each mark, mastered_delta and study_days each rise by one, for a new word and for
        // one moved up from stage 1 alike.
        EXPECT_EQ(during["mastered_delta"], before[0]["mastered_delta"].get<long long>() + 1) << text;
        EXPECT_EQ(during["study_days"], before[0]["study_days"].get<long long>() + 1) << text;
        EXPECT_EQ(core.result("system.undo", { { "undo_id", marked["undo"]["undo_id"] } }), json({ { "ok", true } }));
        // After the undo, the summary under both ranges and the seven-day series must equal the
        // values from before the mark.
        for (std::size_t index = 0; index < std::size(ranges); ++index)
            EXPECT_EQ(core.result("stats.summary", ranges[index]), before[index]) << text;
        EXPECT_EQ(core.result("stats.series", series_request), series_before) << text;
    }
}

} // namespace
} // namespace core_test
