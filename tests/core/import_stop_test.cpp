// A slow import never holds the Core: its end abandons the import without storing a part of it, and an
// import past its time budget fails so that the next one runs.
#include <csignal>

#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "local_http_server.hpp"

namespace core_test {
namespace {

// A plain page near the 10 MB cap: reading it takes seconds, all of it in steps that cannot stop midway.
std::string large_page()
{
    std::string page = "<html><head><title>Large</title></head><body>";
    const std::string paragraph = "<p>The quiet river carried small boats past the old mill every morning of the year.</p>\n";
    while (page.size() + paragraph.size() < 9 * 1024 * 1024)
        page += paragraph;
    return page + "</body></html>";
}

json import_url(CoreHarness& core, const std::string& url)
{
    json answer = core.call("documents.import", { { "source", { { "type", "url" }, { "url", url } } } });
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    return answer["result"]["import_id"];
}

bool progress_reached(CoreHarness& core, const json& import_id, const std::string& label)
{
    return core
        .wait_event("import.progress",
            [&](const json& data) { return data["import_id"] == import_id && data["label"] == label; })
        .has_value();
}

long long stored_documents(const std::filesystem::path& database)
{
    return open_database(database)->scalar("SELECT count(*) FROM documents")->get<long long>();
}

TEST(CoreImportStop, EndingTheCoreMidImportStoresNothing)
{
    LocalHttpServer server({ { "/trickle", { 200, "text/html", "", "", true } },
        { "/large", { 200, "text/html; charset=utf-8", large_page(), "" } } });
    struct Case {
        std::string path;
        std::string label; // the step the import is in when the Core is told to end
        bool terminate;    // SIGTERM, else the end of its input
    };
    for (const Case& item : std::vector<Case> {
             { "/trickle", "下载网页", false },
             { "/trickle", "下载网页", true },
             { "/large", "提取正文", false },
             { "/large", "提取正文", true },
         }) {
        SCOPED_TRACE(item.path + (item.terminate ? " SIGTERM" : " stdin closed"));
        TempDir directory;
        {
            CoreHarness core({ directory / "app.db" });
            json import_id = import_url(core, server.url(item.path));
            ASSERT_TRUE(progress_reached(core, import_id, item.label));
            if (item.terminate)
                ::kill(core.pid(), SIGTERM);
            else
                core.close_stdin();
            EXPECT_EQ(core.wait_exit(), 0) << core.standard_error();
            for (const auto& event : core.events())
                EXPECT_NE(event["event"], "import.done") << event.dump();
        }
        EXPECT_EQ(stored_documents(directory / "app.db"), 0);
    }
}

TEST(CoreImportStop, AnImportPastItsBudgetFailsAndTheNextOneRuns)
{
    LocalHttpServer server({ { "/trickle", { 200, "text/html", "", "", true } } });
    TempDir directory;
    {
        CoreHarness core({ directory / "app.db", std::nullopt, { { "VORN_CORE_IMPORT_BUDGET_MS", "300" } } });
        json slow = import_url(core, server.url("/trickle"));
        json quick = core.call("documents.import",
            { { "source", { { "type", "text" }, { "text", "A short note about the weather, written in plain words." } } } })
                         ["result"]["import_id"];

        auto slow_done = core.wait_event("import.done", [&](const json& data) { return data["import_id"] == slow; });
        ASSERT_TRUE(slow_done);
        EXPECT_EQ((*slow_done)["ok"], false);
        EXPECT_EQ((*slow_done)["error"], "导入超过 1 秒还没有完成，已经停下：这篇内容可能太大或太复杂");
        auto quick_done = core.wait_event("import.done", [&](const json& data) { return data["import_id"] == quick; });
        ASSERT_TRUE(quick_done);
        EXPECT_EQ((*quick_done)["ok"], true) << quick_done->dump();

        core.close_stdin();
        EXPECT_EQ(core.wait_exit(), 0);
        // Each import ended once: the abandoned one said nothing more.
        auto dones = 0;
        for (const auto& event : core.events())
            dones += event["event"] == "import.done";
        EXPECT_EQ(dones, 2);
    }
    EXPECT_EQ(stored_documents(directory / "app.db"), 1);
}

} // namespace
} // namespace core_test
