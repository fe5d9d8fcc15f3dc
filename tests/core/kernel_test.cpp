#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "local_http_server.hpp"

namespace core_test {
namespace {

TEST(CoreKernel, AnswersCarryTheRequestIdOrNull)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    core.send_line(R"({"id":"text-id","jsonrpc":"2.0","method":"system.ping","params":{}})");
    core.send_line(R"({"jsonrpc":"2.0","method":"system.ping"})");
    auto first = core.read_message(60s);
    auto second = core.read_message(60s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["id"], "text-id");
    EXPECT_EQ((*first)["result"], (json { { "pong", true } }));
    EXPECT_TRUE((*second)["id"].is_null());
    EXPECT_EQ((*second)["jsonrpc"], "2.0");
}

TEST(CoreKernel, UnknownMethodIsNotFound)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    json answer = core.call("nothing.here");
    EXPECT_EQ(answer["error"]["code"], -32001);
    EXPECT_EQ(answer["error"]["message"], "没有这个方法：nothing.here");
    EXPECT_EQ(answer["error"]["data"]["code"], "not_found");
}

TEST(CoreKernel, ParamsOutsideTheSchemaFailWithPathAndReason)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    struct Case {
        std::string method;
        json params;
        std::string message;
    };
    std::vector<Case> cases {
        { "system.backup", { { "reason", "auto" } },
            "参数不对：/reason 应为以下之一：manual、before_reset、before_restore、before_update" },
        { "system.registerPaths", { { "paths", { 1 } } }, "参数不对：/paths/0 应为文本" },
        { "system.registerPaths", { { "paths", "a" } }, "参数不对：/paths 应为数组" },
        { "system.registerPaths", json::object(), "参数不对：/paths 缺少必填项" },
        { "system.undo", json::array(), "参数不对：/ 应为对象" },
        { "dict.suggest", { { "q", "a" }, { "limit", 0 } }, "参数不对：/limit 应在 1 到 50 之间" },
        { "dict.suggest", { { "q", "a" }, { "limit", 51 } }, "参数不对：/limit 应在 1 到 50 之间" },
        { "dict.suggest", { { "q", "a" }, { "limit", 2.5 } }, "参数不对：/limit 应为整数" },
        { "dict.entry", { { "word", "" } }, "参数不对：/word 不能为空" },
        { "dict.entry", { { "word", std::string(81, 'a') } }, "参数不对：/word 最多 80 个字符" },
        { "terms.mark", { { "text", "go" }, { "status", 6 } }, "参数不对：/status 应为以下之一：0、1、2、3、4、5、97、98" },
        { "terms.add", { { "entries", json::array() } }, "参数不对：/entries 至少要有 1 项" },
        { "stats.series", { { "metrics", { "minutes" } }, { "days", 731 } }, "参数不对：/days 应在 1 到 730 之间" },
        { "stats.summary", { { "range", 45 } }, "参数不对：/range 应为以下之一：30、90、180" },
        { "documents.import", { { "source", { { "type", "text" }, { "text", "  " } } } }, "参数不对：/source/text 不能为空" },
        // Each tag is one more condition of the query; SQLite refuses a thousand of them with its own text.
        { "terms.list", { { "tags", json(std::vector<std::string>(2000, "t")) } }, "参数不对：/tags 最多 50 项" },
        { "documents.list", { { "tags", json(std::vector<std::string>(2000, "t")) } }, "参数不对：/tags 最多 50 项" },
        // SQLite reads a LIKE pattern only up to a NUL: the search would match every row.
        { "terms.list", { { "q", std::string("go\0", 3) } }, "参数不对：/q 不能含有 NUL 字符" },
        { "documents.list", { { "q", std::string("\0", 1) } }, "参数不对：/q 不能含有 NUL 字符" },
        // Each metric is one more pass over the days on the database queue.
        { "stats.series", { { "metrics", json(std::vector<std::string>(9, "minutes")) } }, "参数不对：/metrics 最多 8 项" },
    };
    for (const auto& item : cases) {
        json answer = core.call(item.method, item.params);
        EXPECT_EQ(answer["error"]["code"], -32602) << item.method;
        EXPECT_EQ(answer["error"]["data"]["code"], "invalid_params") << item.method;
        EXPECT_EQ(answer["error"]["message"], item.message) << item.method << " " << item.params.dump();
    }
}

TEST(CoreKernel, ConvertsObviousTypesAndDropsUnknownKeys)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    json answer = core.call("stats.series", { { "metrics", { "minutes" } }, { "days", "2" }, { "junk", true } });
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"]["dates"].size(), 2u);
    answer = core.call("documents.list", { { "archived", "false" }, { "limit", "5" } });
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
}

TEST(CoreKernel, GarbageAndHalfLinesNeverStopIt)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    core.send_line("this is not json");
    core.send_line("{\"id\":1,\"method\":");
    core.send_line("[1,2,3]");
    core.send_line("\"text\"");
    core.send_line(std::string("{\"id\":2,\"method\":\"system.ping\",\"params\":{\"x\":\"\xff\xfe\"}}"));
    core.send_line("{\"id\":3,\"method\":42}");
    core.send_line("{\"id\":99,\"result\":{\"secret\":\"nobody asked\"}}");
    core.send_line("   ");
    core.send_line(std::string(2 * 1024 * 1024, '{'));
    core.send_bytes("{\"id\":4,\"meth");
    core.send_bytes("od\":\"system.ping\"}\r\n");
    // Lines that name a method are answered with an error at once; the others are only logged.
    for (int id : { 1, 2, 3 }) {
        auto refused = core.read_message(60s);
        ASSERT_TRUE(refused);
        EXPECT_EQ((*refused)["id"], id);
        EXPECT_TRUE(refused->contains("error")) << refused->dump();
    }
    auto answer = core.read_message(60s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 4);
    EXPECT_EQ((*answer)["result"]["pong"], true);
    EXPECT_EQ(core.call("system.ping")["result"]["pong"], true);

    // A last line without its newline is still read when input ends; then the Core ends normally.
    core.send_bytes("{\"id\":5,\"method\":\"system.ping\"}");
    core.close_stdin();
    auto last = core.read_message(60s);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["id"], 5);
    EXPECT_EQ(core.wait_exit(), 0);
}

// SIGTERM ends the Core as the end of its input does: exit status 0 and the database closed, so its
// write-ahead log is folded back; a line cut off by the signal is dropped.
TEST(CoreKernel, TerminateRequestEndsItNormally)
{
    TempDir directory;
    {
        CoreHarness core({ directory / "app.db" });
        EXPECT_TRUE(core.call("settings.set", { { "values", { { "tray.keep_running", false } } } }).contains("result"));
        core.send_bytes("{\"id\":7,\"method\":\"system.pi");
        ASSERT_EQ(::kill(core.pid(), SIGTERM), 0);
        EXPECT_EQ(core.wait_exit(), 0) << core.standard_error();
        EXPECT_FALSE(std::filesystem::exists(directory / "app.db-wal"));
    }
    auto database = open_database(directory / "app.db");
    EXPECT_EQ(*database->scalar("SELECT count(*) FROM settings WHERE key = 'tray.keep_running'"), 1);
}

TEST(CoreKernel, DatabaseThatCannotBeOpenedEndsWithAnErrorLine)
{
    TempDir directory;
    CoreHarness core({ directory / "missing" / "folder" / "app.db" });
    EXPECT_EQ(core.wait_exit(), 1);
    EXPECT_NE(core.standard_error().find("Error:"), std::string::npos) << core.standard_error();
}

TEST(CoreKernel, DatabaseFromANewerProgramIsRefused)
{
    TempDir directory;
    {
        auto database = open_database(directory / "app.db");
        ASSERT_TRUE(database->exec("PRAGMA user_version = 999"));
    }
    CoreHarness core({ directory / "app.db" });
    EXPECT_EQ(core.wait_exit(), 1);
    EXPECT_NE(core.standard_error().find("Error: 数据库打不开：数据库版本 999"), std::string::npos);
}

TEST(CoreKernel, EveryWriteAnnouncesDataChangedBeforeItsAnswer)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    core.send_line(R"({"id":1,"method":"settings.set","params":{"values":{"tray.keep_running":false}}})");
    auto first = core.read_message(60s);
    auto second = core.read_message(60s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["method"], "event");
    EXPECT_EQ((*first)["params"]["event"], "data.changed");
    EXPECT_EQ((*first)["params"]["data"],
        (json { { "table", "settings" }, { "ids", { "tray.keep_running" } }, { "source", "ui" } }));
    EXPECT_EQ((*second)["id"], 1);
}

// The shell plays its part in the secret round trip: the Core asks for the provider's key by ref and
// uses the answer; an empty answer or none at all means no key.
TEST(CoreSecrets, ProviderTestAsksTheShellForItsKey)
{
    LocalHttpServer server({ { "/v1/models", { 200, "application/json", R"({"data":[]})", "" } } });
    TempDir directory;
    CoreHarness core({ directory / "app.db", std::nullopt, { { "VORN_CORE_SECRET_TIMEOUT_MS", "300" } } });
    json provider = core.result("providers.save",
        { { "kind", "llm" }, { "name", "Test" }, { "base_url", server.url("/v1") }, { "model", "m" },
            { "tier", "fast" }, { "secret_ref", "provider.test" } });

    core.secret_handler = [](const std::string&) { return std::optional<json>(json { { "secret", "sk-test-123" } }); };
    EXPECT_EQ(core.result("providers.test", { { "id", provider["id"] } }), (json { { "ok", true } }));
    ASSERT_EQ(core.secret_requests.size(), 1u);
    EXPECT_EQ(core.secret_requests[0]["params"], (json { { "ref", "provider.test" } }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("Authorization: Bearer sk-test-123"), std::string::npos);

    json missing = { { "ok", false }, { "error", "还没有填 API Key" } };
    for (auto answer : { std::optional<json>(json { { "secret", nullptr } }), std::optional<json>(json { { "secret", "" } }),
             std::optional<json>() }) {
        core.secret_handler = [answer](const std::string&) { return answer; };
        EXPECT_EQ(core.result("providers.test", { { "id", provider["id"] } }), missing);
    }
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(core.standard_error().find("sk-test-123"), std::string::npos);
}

std::size_t mapping_count(int pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);)
        ++lines;
    return lines;
}

std::size_t thread_count(int pid)
{
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// Each test runs on a thread of its own: a finished one must not keep its stack, and only a few may
// wait on the network or the shell at once.
TEST(CoreSecrets, ProviderTestsHoldFewThreadsAndNoneOnceFinished)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db", std::nullopt, { { "VORN_CORE_SECRET_TIMEOUT_MS", "120000" } } });
    json keyless = core.result("providers.save", { { "kind", "llm" }, { "name", "No key" } });
    std::size_t idle_threads = thread_count(core.pid());
    json missing = { { "ok", false }, { "error", "还没有填 API Key" } };
    core.result("providers.test", { { "id", keyless["id"] } });
    std::size_t before = mapping_count(core.pid());
    for (int round = 0; round < 500; ++round)
        ASSERT_EQ(core.result("providers.test", { { "id", keyless["id"] } }), missing);
    // A thread left unjoined keeps a stack and its guard page: two mappings per test. The sanitizers' own
    // allocators map a little more as threads come and go.
    EXPECT_LT(mapping_count(core.pid()), before + 250);
    // A test answers before its thread ends, and holds its place until then: on a loaded machine the last
    // one may still be ending, and would take a place of the eight below.
    for (int tries = 0; thread_count(core.pid()) > idle_threads && tries < 240; ++tries)
        std::this_thread::sleep_for(250ms);

    json keyed = core.result("providers.save", { { "kind", "llm" }, { "name", "Keyed" }, { "secret_ref", "provider.k" } });
    core.secret_handler = [](const std::string&) { return std::optional<json>(); };
    for (int waiting = 0; waiting < 8; ++waiting)
        core.send_line(vorn::dump_json(
            { { "id", "waiting-" + std::to_string(waiting) }, { "method", "providers.test" }, { "params", { { "id", keyed["id"] } } } }));
    for (int tries = 0; core.secret_requests.size() < 8 && tries < 240; ++tries)
        core.wait_event("none", [](const json&) { return false; }, 500ms);
    ASSERT_EQ(core.secret_requests.size(), 8u);
    EXPECT_EQ(core.result("providers.test", { { "id", keyless["id"] } }),
        (json { { "ok", false }, { "error", "同时测试的模型服务太多了，请等前面的测试结束再试" } }));
    EXPECT_EQ(core.result("system.ping"), (json { { "pong", true } }));
}

} // namespace
} // namespace core_test
