/*
 * Tests how the supervisor reports a Core that ends on its own: the message it derives from the
 * Core's error output, the single core.exited event sent to the pages, the answers given to
 * waiting calls, the exit reason and status, and the core.log file kept for the last start. Each
 * test scripts the Core's error lines and its exit, starts it, and waits for core_event payloads;
 * stops and restarts must report nothing. Tests that loop over cases rebuild the application and
 * supervisor each time, so every case begins with an empty event list.
 */
#include <cerrno>
#include <csignal>

#include "bridge_fixture.hpp"

namespace bridge_test {
namespace {

using spdlog::level::warn;
using vorn_lib::core::core_status;
using vorn_lib::core::restart_core_locked;
using vorn_lib::core::stop_core_locked;

// The core_event payload expected when the Core exits with the given message.
json exited_event(const std::string& message)
{
    return { { "data", { { "message", message } } }, { "event", "core.exited" } };
}

// One scripted error output and the exit message it must produce.
struct ExitCase {
    std::string name;
    std::string stderr_script;
    std::string message;
};

TEST_F(BridgeTest, ExitMessageComesFromTheCoresErrorOutput)
{
    std::string many;
    for (int i = 1; i <= 20; ++i)
        many += "err line " + std::to_string(i) + "\n";
    // No output gives the fixed fallback text; the first line that looks like an error wins over
    // later errors and over the stack lines after it; a whitespace-only last line is not kept, so
    // "last words" is chosen.
    std::vector<ExitCase> cases = {
        { "silent", "", "Vorn Core 异常退出" },
        { "stack", "err booting\nerr TypeError: cannot read 'x'\nerr     at a\nerr     at b\nerr     at c\nerr     at d\nerr     at e\n",
            "TypeError: cannot read 'x'" },
        { "two errors", "err Error: first\nerr SyntaxError: second\n", "Error: first" },
        { "error left the ring", "err Error: long ago\n" + many, "line 20" },
        { "blank lines are not kept", "err last words\nerr    \n", "last words" },
    };
    for (auto& c : cases) {
        // The previous supervisor holds the application that holds it.
        m_app->state().clear();
        m_app = std::make_shared<FakeApp>();
        m_core = make_core(standin_path());
        // Every case ends with exit 1, so the Core quits on its own right after writing its error
        // output.
        script(c.stderr_script + "exit 1\n");
        ASSERT_TRUE(start()) << c.name;
        auto events = wait_for_core_events(1);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0], exited_event(c.message)) << c.name;
        // The same message becomes the exit reason and is logged as a warning with a fixed prefix.
        EXPECT_EQ(m_core->exit_reason(), c.message) << c.name;
        EXPECT_TRUE(m_log->contains(warn, "Vorn Core 已退出：" + c.message)) << c.name;
        // The next case builds a new supervisor only after this one's readers have ended, so no
        // two cases' threads overlap.
        ASSERT_TRUE(eventually([] { return CoreProcess::running_reader_threads() == 0; }));
    }
}

TEST_F(BridgeTest, CoreLogHoldsEveryLineOfTheLastStart)
{
    // The CRLF ending is written to core.log as a plain line feed, and the whitespace-only line is
    // kept in the file and in the log, although the exit message skips such lines.
    script("errraw 6669727374206c696e650d0a\nerr    \nerr second\nexit 1\n"); // "first line\r\n"
    ASSERT_TRUE(start());
    wait_for_core_events(1);
    EXPECT_EQ(read_text(data_dir() / "core.log"), "first line\n   \nsecond\n");
    EXPECT_TRUE(m_log->contains(warn, "[vorn-core] first line"));
    EXPECT_TRUE(m_log->contains(warn, "[vorn-core]    "));

    // A restart begins core.log afresh, so only the new Core's line remains.
    script("err fresh\nexit 1\n");
    ASSERT_TRUE(restart_core_locked(*m_core));
    wait_for_core_events(2);
    EXPECT_EQ(read_text(data_dir() / "core.log"), "fresh\n");
}

TEST_F(BridgeTest, InvalidUtf8OnErrorOutputEndsTheCopying)
{
    // The byte ff is not valid UTF-8, so copying stops at that line: neither it nor any later line
    // reaches core.log or the exit message.
    script("err Error: kept\nerrraw ff0a\nerr Error: after the bad line\nexit 1\n");
    ASSERT_TRUE(start());
    auto events = wait_for_core_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], exited_event("Error: kept"));
    EXPECT_EQ(read_text(data_dir() / "core.log"), "Error: kept\n");
}

TEST_F(BridgeTest, EveryWaitingCallGetsTheExitMessageAndThePagesOneEvent)
{
    std::string go = marker("go").string();
    // Both calls are read by the Core before the go marker lets it write its error and exit with
    // code 2, so both are pending at the exit.
    script("expect\nexpect\nwait-file " + go + "\nerr Error: disk full\nexit 2\n");
    ASSERT_TRUE(start());
    std::vector<json> answers(2);
    std::vector<std::thread> callers;
    // Each call blocks on its own thread; which thread gets id 1 and which id 2 depends on
    // scheduling.
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&, i] { answers[i] = m_core->call("m", json::object(), 30s); });
    ASSERT_TRUE(wait_for_input(2));
    write_text(go, "");
    for (auto& caller : callers)
        caller.join();
    // Compared as sets because the id each thread received is not fixed.
    std::set<json> expected { exited_answer(1, "Error: disk full"), exited_answer(2, "Error: disk full") };
    EXPECT_EQ(std::set<json>(answers.begin(), answers.end()), expected);
    // The pause gives a second event time to appear; exactly one must be there.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(core_events(), std::vector<json> { exited_event("Error: disk full") });
    // After the exit the status shows no process, pid 0, and the exit message as its error.
    auto status = core_status(*m_core);
    EXPECT_EQ(status["pid"], 0);
    EXPECT_EQ(status["error"], "Error: disk full");
}

TEST_F(BridgeTest, StopOrRestartReportsNoExit)
{
    script("wait-eof\n");
    ASSERT_TRUE(start());
    // Clears the reason first, so the final check sees only what the stop and the restart left.
    m_core->set_exit_reason(std::nullopt);
    stop_core_locked(*m_core);
    script("wait-eof\n");
    ASSERT_TRUE(start());
    // A stop, a new start and then a restart that kills that Core: none of these ends counts as an
    // exit to report.
    ASSERT_TRUE(restart_core_locked(*m_core));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(core_events().empty());
    EXPECT_FALSE(m_core->exit_reason());
}

TEST_F(BridgeTest, CoreThatClosesItsOutputsButRunsIsReportedAndReapedWhenItEnds)
{
    // The Core writes an error, closes both outputs and keeps running until its input ends, then
    // sleeps before exiting; the closed outputs alone trigger the report.
    script("wait-file " + marker("go").string()
        + "\nerr Error: output closed\nclose-stdout\nclose-stderr\nwait-eof\nsleep 100\nexit 0\n");
    ASSERT_TRUE(start());
    auto pid = core_status(*m_core)["pid"].get<uint64_t>();
    ASSERT_GT(pid, 0u);
    write_text(marker("go"), "");
    auto events = wait_for_core_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], exited_event("Error: output closed"));
    // The report closed the Core's input, so it saw the end of it and quit; then it was reaped.
    ASSERT_TRUE(eventually([&] {
        auto lines = recorded();
        return std::find(lines.begin(), lines.end(), "eof") != lines.end();
    }));
    ASSERT_TRUE(eventually([] { return CoreProcess::running_reader_threads() == 0; }));
    // kill with signal 0 fails once the process is gone and reaped.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

TEST_F(BridgeTest, CoreThatClosesItsOutputButKeepsRunningIsEndedAndMadeToGo)
{
    // Its error output stays open and it reads nothing more; the second one also ignores SIGTERM.
    for (std::string prelude : { "", "ignore-term\n" }) {
        // The previous supervisor holds the application that holds it.
        m_app->state().clear();
        m_app = std::make_shared<FakeApp>();
        m_core = make_core(standin_path());
        // The Core reads one call, closes only its output and hangs with its error output open and
        // reading nothing, so closing its input does not end it and it has to be signalled.
        script(prelude + "expect\nerr Error: output closed\nclose-stdout\nhang\n");
        ASSERT_TRUE(start()) << prelude;
        auto pid = static_cast<pid_t>(core_status(*m_core)["pid"].get<uint64_t>());
        json answer;
        std::thread caller([&] { answer = m_core->call("m", json::object(), 600s); });
        auto events = wait_for_core_events(1);
        caller.join();
        ASSERT_EQ(events.size(), 1u) << prelude;
        EXPECT_EQ(events[0], exited_event("Error: output closed")) << prelude;
        // The id is taken from the answer itself, since only the message and error code are under
        // test.
        EXPECT_EQ(answer, exited_answer(answer["id"].get<uint64_t>(), "Error: output closed")) << prelude;
        EXPECT_EQ(core_status(*m_core)["pid"], 0) << prelude;
        // Terminated, or killed when it would not go, and reaped.
        EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 60s)) << prelude;
        ASSERT_TRUE(eventually([] { return CoreProcess::running_reader_threads() == 0; }, 60s)) << prelude;
    }
}

TEST_F(BridgeTest, SecondStartWithoutStopLeavesTheOldOutputHarmless)
{
    // The first Core keeps talking after it was replaced: its events still reach the pages, its
    // answers find no call of its generation, and its end reports nothing.
    std::string go = marker("go").string();
    // The first Core, once go exists, emits an event and an answer with id 1, then exits.
    script("wait-file " + go + "\nout {\"method\":\"event\",\"params\":\"old\"}\nout {\"id\":1,\"result\":\"old\"}\nexit 1\n");
    ASSERT_TRUE(start());
    // The second Core reads one call and answers it with that call's id once go2 exists.
    script("expect\nwait-file " + marker("go2").string() + "\nout {\"id\":$ID,\"result\":\"new\"}\nwait-eof\n");
    ASSERT_TRUE(start());
    std::optional<json> answer;
    std::thread caller([&] { answer = m_core->call("m", json::object(), 10s); });
    ASSERT_TRUE(wait_for_input(1));
    // The old Core's answer carries id 1, the same id as the new pending call, so only the
    // generation check keeps it from being taken.
    write_text(go, "");
    ASSERT_TRUE(eventually([&] { return core_events().size() == 1; }));
    // The pause lets the old Core's answer and exit be handled before the new Core answers.
    std::this_thread::sleep_for(100ms);
    write_text(marker("go2"), "");
    caller.join();
    EXPECT_EQ((*answer)["result"], "new");
    // The old event reaches the pages as its params payload, "old"; its exit adds no event.
    EXPECT_EQ(core_events(), std::vector<json> { json("old") });
    EXPECT_FALSE(m_core->exit_reason());
}

} // namespace
} // namespace bridge_test
