#include <cstdlib>

#include "bridge_fixture.hpp"
#include "core/core_readers.hpp"

namespace bridge_test {
namespace {

using vorn_lib::core::restart_core_locked;

// The Core's output read by a GLib main loop, as in the application, whatever the environment asks.
class MainLoopReaderTest : public BridgeTest {
public:
    void SetUp() override
    {
        ::setenv("VORN_TEST_MAIN_LOOP", "1", 1);
        BridgeTest::SetUp();
    }
    void TearDown() override
    {
        BridgeTest::TearDown();
        ::unsetenv("VORN_TEST_MAIN_LOOP");
    }

    // Makes a call that must not wait, on the main loop; the answer and whether it came on the main thread.
    std::future<std::pair<json, bool>> call_from_loop(const std::string& method)
    {
        auto answer = std::make_shared<std::promise<std::pair<json, bool>>>();
        auto result = answer->get_future();
        bool made = m_loop->run([&] {
            json params = json::object();
            return m_core->call_without_waiting(method, params, 10s,
                [answer](json value) { answer->set_value({ std::move(value), framework::is_main_thread() }); });
        });
        EXPECT_TRUE(made);
        return result;
    }
};

TEST_F(MainLoopReaderTest, AnswersAreReadAndHandedOutOnTheMainThread)
{
    ASSERT_TRUE(start()); // the stand-in answers every request
    for (int i = 0; i < 50; ++i) {
        auto [answer, on_main_thread] = call_from_loop("system.ping").get();
        EXPECT_EQ(answer, json::parse(R"({"id":)" + std::to_string(i + 1) + R"(,"jsonrpc":"2.0","result":{}})"));
        EXPECT_TRUE(on_main_thread);
    }
    // A caller that waits is served from any other thread; on the main thread it would wait for the
    // loop it holds up, so it is refused at once.
    EXPECT_EQ(m_core->call("system.ping", json::object(), 10s)["result"], json::object());
    auto refused = m_loop->run([&] { return m_core->call("system.ping", json::object(), 10s); });
    EXPECT_EQ(refused["error"]["data"]["code"], "main_thread");
    EXPECT_EQ(refused["error"]["message"], "不能在主线程上等待 Vorn Core 的回答");
}

// A call made on the main thread while no other waits reads its answer there, before it returns; the
// wait here lasts until the answer comes, so that the test depends on no machine's speed.
TEST_F(MainLoopReaderTest, AQuickAnswerIsHandedOnBeforeTheCallReturnsAndOnlyOnce)
{
    m_core = make_core(standin_path(), 60s);
    script("expect\nout {\"method\":\"event\",\"params\":{\"event\":\"first\",\"data\":{}}}\n"
           "out {\"id\":$ID,\"jsonrpc\":\"2.0\",\"result\":\"quick\"}\necho\n");
    ASSERT_TRUE(start());
    std::vector<std::shared_ptr<std::vector<json>>> answers;
    for (int i = 0; i < 20; ++i) {
        auto received = answers.emplace_back(std::make_shared<std::vector<json>>());
        size_t on_return = m_loop->run([&] {
            json params = json::object();
            EXPECT_TRUE(m_core->call_without_waiting("system.ping", params, 60s,
                [received](json value) { received->push_back(std::move(value)); }));
            return received->size();
        });
        EXPECT_EQ(on_return, 1u) << "call " << i + 1;
    }
    // The event read on the way was relayed; the watch still serves callers that wait.
    auto events = core_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "first");
    EXPECT_EQ(m_core->call("system.ping", json::object(), 60s)["result"], json::object());
    m_loop->run([&] {
        EXPECT_EQ(answers[0]->at(0)["result"], "quick");
        for (auto& received : answers)
            EXPECT_EQ(received->size(), 1u);
    });
}

// The wait reads as the watch does, so where the watch would pause for room or end with the output,
// the wait stops and leaves the rest to the watch's resumption or the exit report.
TEST_F(MainLoopReaderTest, TheWaitForAQuickAnswerPausesAndEndsAsTheWatchDoes)
{
    m_core = make_core(standin_path(), 60s);
    auto call = [&] {
        auto received = std::make_shared<std::promise<json>>();
        auto answer = received->get_future();
        bool answered_on_return = m_loop->run([&] {
            json params = json::object();
            EXPECT_TRUE(m_core->call_without_waiting("system.ping", params, 60s,
                [received](json value) { received->set_value(std::move(value)); }));
            return answer.wait_for(0s) == std::future_status::ready;
        });
        return std::pair { answered_on_return, answer.share() };
    };

    // No room: nothing is read until there is, then the event and the answer in order.
    m_app->limit_event_room(0);
    script("expect\nout {\"method\":\"event\",\"params\":{\"event\":\"before\",\"data\":{}}}\n"
           "out {\"id\":$ID,\"jsonrpc\":\"2.0\",\"result\":\"later\"}\necho\n");
    ASSERT_TRUE(start());
    auto [paused_answered, paused_answer] = call();
    EXPECT_FALSE(paused_answered);
    EXPECT_TRUE(core_events().empty());
    m_app->limit_event_room(std::nullopt);
    EXPECT_EQ(paused_answer.get()["result"], "later");
    EXPECT_EQ(core_events().at(0)["event"], "before");
    EXPECT_EQ(call().second.get()["result"], json::object());

    // The output ends during the wait: one exit report, one answer, and a later start is served.
    script("expect\nerr Error: gone during the wait\nexit 3\n");
    ASSERT_TRUE(restart_core_locked(*m_core));
    size_t events_before = core_events().size();
    auto ended = call().second.get();
    EXPECT_EQ(ended["error"]["message"], "Error: gone during the wait");
    auto events = wait_for_core_events(events_before + 1);
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back()["event"], "core.exited");
    ::unsetenv("VORN_STANDIN_SCRIPT");
    ASSERT_TRUE(restart_core_locked(*m_core));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(call().second.get()["result"], json::object());
    EXPECT_EQ(core_events().size(), events_before + 1);
}

TEST_F(MainLoopReaderTest, ReadingPausesWhileThePagesHaveNoRoomAndResumesInOrder)
{
    constexpr int count = 3000;
    constexpr size_t room = 1000;
    m_app->limit_event_room(0);
    script("flood " + std::to_string(count) + " 100\ntouch " + marker("flooded").string() + "\nhang\n");
    ASSERT_TRUE(start());
    // Without room nothing is read, and the full pipe holds the Core back.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(core_events().empty());
    EXPECT_FALSE(fs::exists(marker("flooded")));

    m_app->limit_event_room(room);
    ASSERT_GE(wait_for_core_events(room).size(), room);
    std::this_thread::sleep_for(300ms);
    // One read past the room at most: a read holds no more than kReadBufferSize bytes of lines.
    EXPECT_LE(core_events().size(), room + vorn_lib::core::kReadBufferSize / 100);
    EXPECT_FALSE(fs::exists(marker("flooded")));

    m_app->limit_event_room(std::nullopt);
    auto events = wait_for_core_events(count);
    ASSERT_EQ(events.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(events[i]["data"]["n"], i);
    EXPECT_TRUE(eventually([&] { return fs::exists(marker("flooded")); }, 60s));
}

TEST_F(MainLoopReaderTest, TheExitReportRunsOffTheMainThread)
{
    // The output closes while the process and its error output live on: the report waits for the error
    // output a while and then takes the process down, none of which may hold up the main loop.
    script("err Error: output closed\nclose-stdout\nhang\n");
    ASSERT_TRUE(start());
    auto event = m_app->wait_for_events(1, 60s).at(0);
    EXPECT_EQ(event.payload["event"], "core.exited");
    EXPECT_EQ(event.payload["data"]["message"], "Error: output closed");
    EXPECT_FALSE(event.on_main_thread);
    EXPECT_TRUE(m_loop->run([] { return framework::is_main_thread(); }));
}

TEST_F(MainLoopReaderTest, OutputLeftByAnEarlierStartNeverAnswersALaterOne)
{
    // The earlier Core's answer for id 1 waits in its pipe, unread, while the main loop is held.
    script("out {\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"stale\"}\ntouch " + marker("written").string() + "\nhang\n");
    std::promise<void> held, release;
    framework::run_on_main_thread([&] {
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    ASSERT_TRUE(start());
    ASSERT_TRUE(eventually([&] { return fs::exists(marker("written")); }, 60s));
    ::unsetenv("VORN_STANDIN_SCRIPT"); // the later Core answers every request
    ASSERT_TRUE(restart_core_locked(*m_core));
    // Made on this thread while the loop is held: the call gets id 1 from the later Core.
    auto answer = std::make_shared<std::promise<json>>();
    json params = json::object();
    ASSERT_TRUE(m_core->call_without_waiting("system.ping", params, 60s, [answer](json value) { answer->set_value(value); }));
    release.set_value();
    EXPECT_EQ(answer->get_future().get(), json::parse(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
    // The earlier Core's end is no news to the pages: the restart answered for it.
    EXPECT_TRUE(m_loop->run([&] { return core_events().empty(); }));
}

} // namespace
} // namespace bridge_test
