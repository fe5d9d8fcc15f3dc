// The bridge against the real Core host built beside the shell.
#include <csignal>

#include <sys/stat.h>

#include "bridge_fixture.hpp"
#include "kill_during_calls.hpp"
#include "support/built_path.hpp"

namespace bridge_test {
namespace {

using vorn_lib::core::core_status;
using vorn_lib::core::core_status_ping;
using vorn_lib::core::restart_core_locked;

class RealCoreTest : public BridgeTest {
protected:
    static fs::path real_core() { return vorn_test::built_path(VORN_REAL_CORE); }
};

TEST_F(RealCoreTest, StatusPingIsTheFirstRequestAndReachesThePages)
{
    // A wrapper that records what the shell writes, then hands it to the real Core unchanged.
    auto wrapper = m_dir / "vorn-core";
    write_text(wrapper, "#!/bin/sh\ntee \"" + (m_dir / "input.txt").string() + "\" | exec \"" + real_core().string()
            + "\" \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    m_core = make_core(wrapper);
    ASSERT_TRUE(start());
    core_status_ping(m_app, m_core);
    auto events = core_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "system.status");
    ASSERT_TRUE(events[0]["data"].is_object()) << events[0].dump();
    EXPECT_TRUE(events[0]["data"].contains("version")) << events[0].dump();
    EXPECT_EQ(read_text(m_dir / "input.txt"), "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"system.status\",\"params\":{}}\n");
}

TEST_F(RealCoreTest, SigkillDuringManyCallsAnswersEachOnceAndRestartRecovers)
{
    m_core = make_core(real_core());
    ASSERT_TRUE(start());
    kill_during_calls(*this, *m_core, "system.ping");
}

// A request the Core cannot read still gets its answer: the call ends with the Core's message instead of
// waiting out its time-out, and the Core goes on answering.
TEST_F(RealCoreTest, RequestNestedPastTheBoundFailsAtOnceWithTheCoresMessage)
{
    m_core = make_core(real_core());
    ASSERT_TRUE(start());
    json params = json::array();
    for (int level = 0; level < 200; ++level)
        params = json::array({ params });
    auto answer = m_core->call("system.ping", params, 600s);
    EXPECT_EQ(answer["error"]["code"], -32700) << answer.dump();
    EXPECT_EQ(answer["error"]["message"], "请求的 JSON 嵌套超过 128 层");
    EXPECT_EQ(answer["error"]["data"]["code"], "parse_error");
    EXPECT_EQ(m_core->call("system.ping", json::object(), 600s)["result"]["pong"], true);
}

} // namespace
} // namespace bridge_test
