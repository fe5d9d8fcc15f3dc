#include <csignal>

#include <gtest/gtest.h>

#include "core_harness.hpp"

namespace core_test {
namespace {

// A Core killed in the middle of a stream of writes leaves a readable app.db holding every write it
// answered.
TEST(CoreCrash, KillDuringWritesKeepsEveryAnsweredRow)
{
    TempDir directory;
    std::vector<std::string> answered;
    {
        CoreHarness core({ directory / "app.db" });
        for (int index = 0; index < 400; ++index)
            core.send_line(vorn::dump_json({ { "id", index }, { "method", "terms.add" },
                { "params", { { "entries", { { { "text", "word" + std::to_string(index) } } } } } } }));
        while (answered.size() < 40) {
            auto message = core.read_message(60s);
            ASSERT_TRUE(message);
            if (message->contains("result"))
                answered.push_back((*message)["result"]["created"][0]["text"]);
        }
        core.kill_hard();
    }
    auto database = open_database(directory / "app.db");
    EXPECT_EQ(*database->scalar("PRAGMA integrity_check"), "ok");
    for (const auto& text : answered)
        EXPECT_EQ(*database->scalar("SELECT count(*) FROM terms WHERE text = ?", { text }), 1) << text;
    EXPECT_EQ(*database->scalar("SELECT count(*) FROM terms t WHERE NOT EXISTS (SELECT 1 FROM cards c WHERE c.term_id = t.id)"), 0);

    // And the Core starts on it again.
    CoreHarness again({ directory / "app.db" });
    EXPECT_GE(again.result("terms.list")["total"].get<long long>(), static_cast<long long>(answered.size()));
}

} // namespace
} // namespace core_test
