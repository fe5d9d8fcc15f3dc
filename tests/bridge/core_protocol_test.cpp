/*
 * Drives a scripted Core process through the bridge fixture and checks how the reader of its
 * line-based JSON-RPC output behaves. Answers are matched by integer id in any order, and
 * notifications are relayed as events. Padded or split lines are tolerated, while unreadable or
 * too deeply nested lines are warned about and skipped, and invalid UTF-8 ends the reader with an
 * exit report. Each test hands script() a command list, calls start(), then makes calls and
 * inspects recorded_input(), the relayed core events and the captured log. The secret.get tests
 * share one key directory per process and remove its secrets.json before each test.
 */
#include "bridge_fixture.hpp"
#include "keys/key_store.hpp"

namespace bridge_test {
namespace {

using spdlog::level::warn;

// Lower-case hex of each byte, high nibble first, so the raw script command can carry CR, spaces
// or a 0xff byte; "\r\n" gives "0d0a".
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Only a plain integer id matches the pending call: the quoted id, 1.0, 1e0 and -1 all stay
// unmatched, so the call runs out its 300 ms and ends with the busy error code.
TEST_F(BridgeTest, StringIdAnswersAreIgnoredAndTheCallerTimesOut)
{
    script("expect\nout {\"id\":\"$ID\",\"result\":\"as text\"}\nout {\"id\":1.0,\"result\":\"fraction\"}\n"
           "out {\"id\":1e0,\"result\":\"exponent\"}\nout {\"id\":-1,\"result\":\"negative\"}\nwait-eof\n");
    ASSERT_TRUE(start());
    auto answer = m_core->call("x", json::object(), 300ms);
    EXPECT_EQ(answer["error"]["data"]["code"], "busy");
}

TEST_F(BridgeTest, NotificationsAreRelayedAsTheyCome)
{
    script("out {\"method\":\"event\",\"params\":{\"event\":\"a\",\"data\":1}}\n"
           "out {\"method\":\"event\"}\n"
           "out {\"method\":\"event\",\"params\":null}\n"
           "out {\"method\":\"event\",\"params\":{\"data\":2},\"extra\":true}\n"
           "out {\"method\":\"event\",\"params\":[1,2]}\n"
           "wait-eof\n");
    ASSERT_TRUE(start());
    // Five notifications yield four events. Params objects and arrays are relayed unchanged and an
    // extra top-level member is ignored; the two lines without params or with null params give a
    // single null event between them.
    auto events = wait_for_core_events(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], json::parse(R"({"event":"a","data":1})"));
    EXPECT_TRUE(events[1].is_null());
    EXPECT_EQ(events[2], json::parse(R"({"data":2})"));
    EXPECT_EQ(events[3], json::parse("[1,2]"));
}

TEST_F(BridgeTest, PaddingCarriageReturnsAndBlankLinesAreTolerated)
{
    // Blank lines, spaces and CR LF endings around a line are trimmed, and a line written in two
    // pieces 20 ms apart is joined before parsing; the log loop below proves none of this raised a
    // warning.
    script("expect\nraw " + hex("\n   \r\n  {\"id\":1,\"result\":\"padded\"}  \r\n") + "\n"
           "expect\nraw " + hex("{\"id\":2,\"result\":\"split") + "\nsleep 20\nraw " + hex("\"}\n") + "\nwait-eof\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(m_core->call("a", json::object(), 5s)["result"], "padded");
    EXPECT_EQ(m_core->call("b", json::object(), 5s)["result"], "split");
    for (auto& record : m_log->records())
        EXPECT_NE(record.level, warn) << record.text;
}

TEST_F(BridgeTest, UnreadableLinesAndUnknownRequestsAreWarnedAndSkipped)
{
    // A non-JSON line and a request with an unknown method are each logged and passed over, and
    // the reader still matches the later answer to the call.
    script("out this is not json\nout {\"id\":9,\"method\":\"files.pick\",\"params\":{}}\n"
           "expect\nout {\"id\":$ID,\"result\":\"after\"}\nwait-eof\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(m_core->call("a", json::object(), 5s)["result"], "after");
    EXPECT_TRUE(m_log->contains(warn, "Core 输出了不是 JSON 的一行：this is not json"));
    EXPECT_TRUE(m_log->contains(warn, "Core 发来不认识的请求：files.pick"));
    // Nothing was answered to the unknown request.
    EXPECT_EQ(recorded_input().size(), 1u);
}

TEST_F(BridgeTest, LinesNestedPastTheBoundAreWarnedAndSkipped)
{
    // 100000 nested brackets exceed the parser's nesting bound, so the event and the answer
    // carrying them are both logged as unreadable and dropped; the call is then answered by the
    // next line with the same id, 1, and gets 60 s for the slow parse.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deep_event = "{\"method\":\"event\",\"params\":{\"event\":\"deep\",\"data\":" + deep + "}}";
    const std::string deep_answer = "{\"id\":$ID,\"result\":" + deep + "}";
    script("out " + deep_event + "\nout {\"method\":\"event\",\"params\":{\"event\":\"after\"}}\n"
           "expect\nout " + deep_answer + "\nout {\"id\":$ID,\"result\":\"after\"}\nwait-eof\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(m_core->call("a", json::object(), 60s)["result"], "after");
    auto events = wait_for_core_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json::parse(R"({"event":"after"})"));
    EXPECT_TRUE(m_log->contains(warn, "Core 输出了不是 JSON 的一行：" + deep_event));
    EXPECT_TRUE(m_log->contains(warn, "Core 输出了不是 JSON 的一行：{\"id\":1,\"result\":" + deep + "}"));
}

TEST_F(BridgeTest, InvalidUtf8EndsTheReaderAndReportsTheExit)
{
    // The reader stops at the bad line and closes its end; the Core's next line ends it (SIGPIPE).
    script("err Error: bad bytes follow\nraw " + hex("{\"method\":\"event\",\"params\":\"\xff\"}\n")
        + "\nsleep 200\nout {\"method\":\"event\",\"params\":\"never relayed\"}\nwait-eof\n");
    ASSERT_TRUE(start());
    auto events = wait_for_core_events(1);
    ASSERT_EQ(events.size(), 1u);
    // The error-output line becomes both the core.exited message and exit_reason(), and exactly
    // one event arrives because the later notification is never read.
    EXPECT_EQ(events[0], json::parse(R"({"data":{"message":"Error: bad bytes follow"},"event":"core.exited"})"));
    EXPECT_EQ(m_core->exit_reason(), "Error: bad bytes follow");
}

TEST_F(BridgeTest, AnswersAreMatchedByIdWhateverTheirOrder)
{
    // All three requests are written before any answer, which then come back as ids 3, 1, 2; each
    // caller must get the answer whose result equals its own id.
    script("expect\nexpect\nexpect\n"
           "out {\"id\":3,\"result\":3}\nout {\"id\":1,\"result\":1}\nout {\"id\":2,\"result\":2}\nwait-eof\n");
    ASSERT_TRUE(start());
    std::vector<std::thread> callers;
    std::vector<json> answers(3);
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&, i] { answers[i] = m_core->call("m", json::object(), 10s); });
        // Waiting for each request to be recorded before starting the next caller sends the three
        // requests one at a time.
        ASSERT_TRUE(wait_for_input(i + 1));
    }
    for (auto& caller : callers)
        caller.join();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(answers[i]["result"], answers[i]["id"]);
}

TEST_F(BridgeTest, LongLinesCrossTheReadBuffer)
{
    // Both directions carry very long lines: 100000 bytes in the answer, 70000 in the request.
    std::string big(100000, 'x');
    script("expect\nout {\"id\":$ID,\"result\":\"" + big + "\"}\nwait-eof\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(m_core->call("m", json::object({ { "blob", std::string(70000, 'y') } }), 5s)["result"], big);
    // The recorded request equals the 70000 y's plus the same JSON with an empty blob, so the line
    // is written whole with keys ordered id, jsonrpc, method, params.
    EXPECT_EQ(recorded_input().at(0).size(), 70000u + std::string(R"({"id":1,"jsonrpc":"2.0","method":"m","params":{"blob":""}})").size());
}

// The secret store lives in one directory for the whole test process.
fs::path process_key_dir()
{
    // Runs once, on the first call, so every test in the process shares this directory and the key
    // store is pointed at it before first use.
    static fs::path dir = [] {
        auto made = make_temp_dir("vorn-bridge-keys");
        vorn_lib::keys::set_key_directory(made);
        return made;
    }();
    return dir;
}

class SecretGetTest : public BridgeTest {
protected:
    void SetUp() override
    {
        // No Secret Service: values stay plain and the keychain cannot be reached.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        ::unsetenv("DISPLAY");
        // The environment is changed before the base SetUp so everything started there sees it;
        // secrets.json is removed afterwards so each test begins with no stored secrets.
        BridgeTest::SetUp();
        fs::remove(process_key_dir() / "secrets.json");
    }
};

TEST_F(SecretGetTest, AnswersCarryTheRequestIdUnchanged)
{
    // The entry under the empty key is what the two requests without a string ref read back.
    write_text(process_key_dir() / "secrets.json", R"({"":"empty ref","openai":"sk-1"})");
    // Each request is followed by expect, so the Core waits for its answer before sending the
    // next; the ids are 7, "s-1", absent and null.
    script("out {\"id\":7,\"method\":\"secret.get\",\"params\":{\"ref\":\"openai\"}}\nexpect\n"
           "out {\"id\":\"s-1\",\"method\":\"secret.get\",\"params\":{\"ref\":\"missing\"}}\nexpect\n"
           "out {\"method\":\"secret.get\"}\nexpect\n"
           "out {\"id\":null,\"method\":\"secret.get\",\"params\":{\"ref\":5}}\nexpect\nwait-eof\n");
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for_input(4));
    auto input = recorded_input();
    // Ids are echoed exactly: 7 stays a number, "s-1" a string, and an absent id comes back as
    // null; the unknown ref gives a null secret.
    EXPECT_EQ(input[0], R"({"id":7,"jsonrpc":"2.0","result":{"secret":"sk-1"}})");
    EXPECT_EQ(input[1], R"({"id":"s-1","jsonrpc":"2.0","result":{"secret":null}})");
    EXPECT_EQ(input[2], R"({"id":null,"jsonrpc":"2.0","result":{"secret":"empty ref"}})");
    EXPECT_EQ(input[3], R"({"id":null,"jsonrpc":"2.0","result":{"secret":"empty ref"}})");
    EXPECT_TRUE(m_log->contains(warn, "系统钥匙串不可访问，跳过旧密钥迁移：" + [&] {
        for (auto& record : m_log->records()) {
            if (record.text.rfind("系统钥匙串不可访问，跳过旧密钥迁移：", 0) == 0)
                return record.text.substr(std::string("系统钥匙串不可访问，跳过旧密钥迁移：").size());
        }
        return std::string("<none>");
    }()));
}

TEST_F(SecretGetTest, AnswerToACoreThatWasReplacedIsDropped)
{
    write_text(process_key_dir() / "secrets.json", R"({"k":"v"})");
    // Holding the key-store lock keeps the answer from being written until the restart is done.
    std::unique_lock hold(vorn_lib::keys::key_store_mutex());
    // The Core asks for k and then touches the marker; the secret job it causes blocks on the held
    // lock.
    script("out {\"id\":1,\"method\":\"secret.get\",\"params\":{\"ref\":\"k\"}}\ntouch " + marker("asked").string()
        + "\nwait-eof\n");
    ASSERT_TRUE(start());
    ASSERT_TRUE(eventually([&] { return fs::exists(marker("asked")); }));
    std::this_thread::sleep_for(50ms); // the reader queues the job right after the line
    script("wait-eof\n");
    // Restarting while that job is still blocked leaves its answer addressed to a Core that no
    // longer runs.
    ASSERT_TRUE(restart_core_locked(*m_core));
    hold.unlock();
    std::this_thread::sleep_for(300ms);
    // Once the lock is released the job can finish, but 300 ms later nothing has been written to
    // the new Core's input, so its answer was dropped.
    EXPECT_TRUE(recorded_input().empty());
}

} // namespace
} // namespace bridge_test
