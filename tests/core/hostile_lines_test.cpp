// Request lines and pages built to break the Core: every line that names a method gets its answer, and
// nesting far past any real message is refused without taking the process down.
#include <gtest/gtest.h>

#include "core_harness.hpp"
#include "local_http_server.hpp"

namespace core_test {
namespace {

std::string nested_array(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

void expect_alive(CoreHarness& core)
{
    EXPECT_EQ(core.call("system.ping")["result"]["pong"], true);
}

TEST(CoreRequestLines, EveryLineNamingAMethodIsAnsweredWithItsId)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    struct Case {
        std::string line;
        json id;
        int code;
        std::string message;
    };
    const std::string too_deep = "请求的 JSON 嵌套超过 128 层";
    std::vector<Case> cases {
        { "{\"id\":1,\"method\":\"system.ping\",\"params\":{\"x\":\"\xff\xfe\"}}", 1, -32700, "请求不是合法的 JSON" },
        { R"({"id":2,"method":"system.ping","params":{"x":"\ud800"}})", 2, -32700, "请求不是合法的 JSON" },
        { R"({"method":"\udc00","id":"late id"})", "late id", -32700, "请求不是合法的 JSON" },
        { R"({"id":3,"method":"system.ping"} trailing)", 3, -32700, "请求不是合法的 JSON" },
        { R"({"id":4,"method":"system.ping"}{"id":5})", 4, -32700, "请求不是合法的 JSON" },
        { R"({"id":6,"method":)", 6, -32700, "请求不是合法的 JSON" },
        { R"({"id":7,"method":42})", 7, -32600, "请求的 method 应为文本" },
        { R"({"id":8,"method":null})", 8, -32600, "请求的 method 应为文本" },
        { R"({"id":"text","method":["system.ping"]})", "text", -32600, "请求的 method 应为文本" },
        { "{\"id\":9,\"method\":\"system.ping\",\"params\":" + nested_array(200) + "}", 9, -32700, too_deep },
        { "{\"params\":" + nested_array(200) + ",\"method\":\"x\",\"id\":10}", 10, -32700, too_deep },
        // An id that is itself nested cannot be read back safely: answered with null, as JSON-RPC asks.
        { "{\"id\":" + nested_array(200) + ",\"method\":\"system.ping\"}", nullptr, -32700, too_deep },
        { R"({"id":{"a":1},"method":"system.ping","x":"\ud800"})", nullptr, -32700, "请求不是合法的 JSON" },
    };
    for (const auto& item : cases) {
        core.send_line(item.line);
        auto answer = core.read_message(60s);
        ASSERT_TRUE(answer) << item.line.substr(0, 80);
        EXPECT_EQ((*answer)["id"], item.id) << item.line.substr(0, 80);
        EXPECT_EQ((*answer)["error"]["code"], item.code) << item.line.substr(0, 80);
        EXPECT_EQ((*answer)["error"]["message"], item.message) << item.line.substr(0, 80);
        EXPECT_EQ((*answer)["error"]["data"]["code"], item.code == -32700 ? "parse_error" : "invalid_request");
    }
    expect_alive(core);
}

TEST(CoreRequestLines, NestingFarPastTheBoundLeavesTheCoreUp)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    const std::string deep = nested_array(100000);
    std::vector<std::string> lines {
        "{\"id\":" + deep + ",\"jsonrpc\":\"2.0\",\"method\":\"system.ping\",\"params\":{}}",
        "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"settings.set\",\"params\":{\"values\":{\"deep\":" + deep + "}}}",
        "{\"id\":2,\"result\":{\"secret\":" + deep + "}}",
    };
    for (const auto& line : lines) {
        core.send_line(line);
        expect_alive(core);
    }
    // Only the requests were answered, each before the ping that followed it.
    EXPECT_EQ(core.result("settings.get", { { "keys", { "deep" } } }), json::object());
}

TEST(CoreRequestLines, ValuesNestedWithinTheBoundAreStoredAndReadBack)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    json value = json::array();
    for (int level = 0; level < 120; ++level)
        value = json::array({ value });
    ASSERT_EQ(core.call("settings.set", { { "values", { { "nested", value } } } })["result"]["ok"], true);
    EXPECT_EQ(core.result("settings.get", { { "keys", { "nested" } } })["nested"], value);
}

TEST(CoreImport, PageOfAHundredThousandNestedDivsEndsItsImport)
{
    std::string page = "<html><head><title>Deep</title></head><body>";
    for (int level = 0; level < 100000; ++level)
        page += "<div>";
    page += "<p>The bottom of a very deep page still holds a sentence or two of readable text.</p></body></html>";
    LocalHttpServer server({ { "/deep", { 200, "text/html; charset=utf-8", page, "" } } });
    TempDir directory;
    CoreHarness core({ directory / "app.db" });

    json answer = core.call("documents.import", { { "source", { { "type", "url" }, { "url", server.url("/deep") } } } });
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    auto done = core.wait_event(
        "import.done", [&](const json& data) { return data["import_id"] == answer["result"]["import_id"]; }, 300s);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["ok"], true) << done->dump();
    EXPECT_EQ((*done)["title"], "Deep");
    expect_alive(core);
}

} // namespace
} // namespace core_test
