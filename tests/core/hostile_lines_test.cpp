// Request lines and pages built to break the Core: every line that names a method gets its answer, and
// nesting far past any real message is refused without taking the process down.
#include <atomic>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>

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
        // A number past the range of a double is a wrong value, not a broken line.
        { R"({"id":11,"method":"documents.list","params":{"limit":1e309}})", 11, -32602, "参数不对：/limit 应为整数" },
        // Values echoed in a refusal are cut short.
        { "{\"id\":12,\"method\":\"" + std::string(1 << 20, 'x') + "\"}", 12, -32001,
            "没有这个方法：" + std::string(80, 'x') + "…" },
        // A line past the bound is refused from its head, never held whole.
        { "{\"id\":13,\"method\":\"system.ping\",\"params\":{\"t\":\"" + std::string(17 << 20, 'x') + "\"}}", 13,
            -32600, "请求太长了：一行最多 16 MB" },
    };
    const std::map<int, std::string> data_codes { { -32700, "parse_error" }, { -32600, "invalid_request" },
        { -32602, "invalid_params" }, { -32001, "not_found" } };
    for (const auto& item : cases) {
        core.send_line(item.line);
        auto answer = core.read_message(60s);
        ASSERT_TRUE(answer) << item.line.substr(0, 80);
        EXPECT_EQ((*answer)["id"], item.id) << item.line.substr(0, 80);
        EXPECT_EQ((*answer)["error"]["code"], item.code) << item.line.substr(0, 80);
        std::string message = (*answer)["error"].value("message", "");
        EXPECT_TRUE(message == item.message) << item.line.substr(0, 80) << ": " << message.substr(0, 200);
        EXPECT_EQ((*answer)["error"]["data"]["code"], data_codes.at(item.code)) << item.line.substr(0, 80);
    }
    expect_alive(core);
}

TEST(CoreRequestLines, AnIdPastTheRangeOfADoubleIsEchoedAsWritten)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    const std::vector<std::pair<std::string, std::string>> cases {
        { R"({"id":1e400,"method":"system.ping"})", R"({"id":1e400,"jsonrpc":"2.0","result":{"pong":true}})" },
        { R"({"id":-2.5E+999,"method":"nope"})", R"({"id":-2.5E+999,"error":{"code":-32001,)" },
        { R"({"id":1e400,"method":"system.ping")", R"({"id":1e400,"error":{"code":-32700,)" },
    };
    for (const auto& [line, answer] : cases) {
        core.send_line(line);
        auto written = core.read_line(60s);
        ASSERT_TRUE(written);
        EXPECT_TRUE(written->starts_with(answer)) << *written;
    }
    expect_alive(core);
}

TEST(CoreRequestLines, AnEndlessLineWithoutNewlineIsRefusedAtTheEndOfInput)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    const std::string chunk(1 << 20, 'x');
    core.send_bytes("{\"id\":5,\"method\":\"system.ping\",\"params\":\"");
    for (int megabyte = 0; megabyte < 40; ++megabyte)
        core.send_bytes(chunk);
    core.close_stdin();
    auto answer = core.read_message(60s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 5);
    EXPECT_EQ((*answer)["error"]["message"], "请求太长了：一行最多 16 MB");
    EXPECT_EQ(core.wait_exit(), 0);
}

// The answers are not read: the Core runs what fits in its backlog and then stops reading, so the
// requests pile up in the pipe instead of in its memory. Read at last, every one is answered in order.
TEST(CoreRequestLines, TheCoreStopsReadingWhileItsAnswersAreNotRead)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    expect_alive(core);
    constexpr int k_requests = 20000;
    const std::string padding(200, ' ');
    std::atomic<std::size_t> written { 0 };
    std::atomic<bool> all_written { false };
    std::thread writer([&]() {
        for (int id = 1; id <= k_requests; ++id) {
            std::string line = "{\"id\":" + std::to_string(id) + ",\"method\":\"system.ping\"}" + padding + "\n";
            core.send_bytes(line);
            written += line.size();
        }
        all_written = true;
    });
    // The pipe to the Core fills (to within a page, as lines do not split) once it stops reading.
    const int capacity = ::fcntl(core.stdin_fd(), F_GETPIPE_SZ);
    for (;;) {
        int unread = 0;
        ::ioctl(core.stdin_fd(), FIONREAD, &unread);
        if (unread > capacity - 4096 || all_written)
            break;
        std::this_thread::sleep_for(10ms);
    }
    int unread = 0;
    ::ioctl(core.stdin_fd(), FIONREAD, &unread);
    const std::size_t line_size = padding.size() + 40;
    // Taken in: the answers its output pipe holds, the backlog, and at most one read more.
    EXPECT_FALSE(all_written) << "the Core read every request while none of its answers was read";
    EXPECT_LT(written - static_cast<std::size_t>(unread), (65536 / 40 + 1024 + 2) * line_size + 65536);
    for (int id = 1; id <= k_requests; ++id) {
        auto answer = core.read_message(60s);
        ASSERT_TRUE(answer);
        ASSERT_EQ((*answer)["id"], id);
    }
    writer.join();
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
