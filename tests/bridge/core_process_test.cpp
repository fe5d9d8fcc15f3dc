/*
 * Integration tests for starting, calling, stopping and restarting the Core through one
 * CoreProcess supervisor. They check the arguments and environment given to the Core, refused and
 * failing starts, how the generation counter moves, ids that continue across restarts, time-outs
 * that answer busy and drop late answers, calls made without waiting whose callback gets exactly
 * one answer, and a Core that stops reading its input. Waiting calls run on their own threads
 * while the test steers the scripted Core with marker files, and answers are compared with the
 * exited and busy shapes.
 */
#include <csignal>
#include <functional>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include "bridge_fixture.hpp"
#include "kill_during_calls.hpp"

namespace bridge_test {
namespace {

using vorn_lib::core::core_error_response;
using vorn_lib::core::core_status;
using vorn_lib::core::restart_core_locked;
using vorn_lib::core::stop_core_locked;

// Signal 0 only checks that the pid exists; a reaped child fails, while a zombie would still pass.
bool process_exists(uint64_t pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

TEST_F(BridgeTest, StartPassesArgumentsEnvironmentAndServesCalls)
{
    // The Core answers with the id of the request it read, so the reply matches the pending call.
    script("expect\nout {\"id\":$ID,\"jsonrpc\":\"2.0\",\"result\":{\"ok\":true}}\nwait-eof\n");
    ASSERT_TRUE(start());
    auto answer = m_core->call("system.status", json::object(), 5s);
    EXPECT_EQ(answer, json::parse(R"({"id":1,"jsonrpc":"2.0","result":{"ok":true}})"));
    // The first call gets id 1 and is written as one compact line with sorted keys.
    EXPECT_EQ(recorded_input().at(0), R"({"id":1,"jsonrpc":"2.0","method":"system.status","params":{}})");

    auto lines = recorded();
    // The first five recorded lines are --stdio, --db and the database path, then the version and
    // resource directory variables.
    std::vector<std::string> expected = { "arg: --stdio", "arg: --db", "arg: " + (data_dir() / "app.db").string(),
        "env: VORN_VERSION=0.2.3-test", "env: VORN_RESOURCE_DIR=" + (m_dir / "resources" / "ocr").string() };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
    EXPECT_TRUE(fs::is_directory(data_dir()));
    // core.log may appear after start returns, hence the polling.
    EXPECT_TRUE(eventually([&] { return fs::exists(data_dir() / "core.log"); }));

    auto status = core_status(*m_core);
    EXPECT_GT(status["pid"].get<uint64_t>(), 0u);
    EXPECT_TRUE(status["error"].is_null());
    EXPECT_LT(status["uptime_ms"].get<uint64_t>(), 10000u);
    // The first start moves the generation from 0 to 1.
    EXPECT_EQ(m_core->generation(), 1u);
}

TEST_F(BridgeTest, DictionaryIsPassedOnlyWhenNotEmpty)
{
    struct Case {
        std::optional<std::string> content;
        bool passed;
    };
    // No file, an empty file and a non-empty file: only the last adds --dict, with the file's path
    // as the fifth recorded line.
    for (auto c : { Case { std::nullopt, false }, Case { std::string(), false }, Case { std::string("db"), true } }) {
        fs::remove(m_dir / "resources" / "dict.db");
        if (c.content)
            write_text(m_dir / "resources" / "dict.db", *c.content);
        // Removing the record makes the checks see only the new Core's lines.
        fs::remove(m_record);
        script("wait-eof\n");
        ASSERT_TRUE(restart_core_locked(*m_core));
        ASSERT_TRUE(eventually([&] { return recorded().size() >= 5; }));
        auto lines = recorded();
        bool has_dict = std::find(lines.begin(), lines.end(), "arg: --dict") != lines.end();
        EXPECT_EQ(has_dict, c.passed);
        if (c.passed) {
            EXPECT_EQ(lines.at(4), "arg: " + (m_dir / "resources" / "dict.db").string());
        }
    }
}

TEST_F(BridgeTest, CallBeforeAnyStartAnswersRestarting)
{
    // Before any start the generation is 0, the call is answered at once with the restarting
    // message and id 1, and no Core runs.
    EXPECT_EQ(m_core->call("system.status", json::object(), 1s), exited_answer(1, "Vorn Core 正在重启"));
    EXPECT_EQ(m_core->generation(), 0u);
    EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(BridgeTest, BlockedStartIsRefusedWithoutAdvancing)
{
    // A blocked supervisor refuses the start with the block message as its error, leaves the
    // generation at 0 and runs nothing.
    m_core->block("上次恢复备份后清理旧 -wal 失败：Is a directory (os error 21)");
    m_core->set_exit_reason(std::nullopt);
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "上次恢复备份后清理旧 -wal 失败：Is a directory (os error 21)");
    EXPECT_EQ(m_core->generation(), 0u);
    EXPECT_FALSE(fs::exists(m_record));
    auto status = core_status(*m_core);
    EXPECT_EQ(status["pid"], 0);
    EXPECT_EQ(status["error"], started.error());
    // Calls and status both report the block message.
    EXPECT_EQ(m_core->call("x", json::object(), 1s), exited_answer(1, started.error()));
    EXPECT_FALSE(restart_core_locked(*m_core));
    EXPECT_EQ(m_core->generation(), 1u); // the stop advanced it, the refused start did not
}

TEST_F(BridgeTest, MissingExecutableFailsAndCallsAnswerExited)
{
    // The executable path does not exist; the error begins with a fixed prefix and adds further
    // detail after it.
    m_core = make_core(m_dir / "nowhere" / "vorn-core");
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().rfind("找不到 Vorn Core。", 0), 0u);
    EXPECT_GT(started.error().size(), std::string("找不到 Vorn Core。").size());
    // The failed start still moved the generation to 1 but left no exit reason, so calls get the
    // generic exited message.
    EXPECT_EQ(m_core->generation(), 1u);
    EXPECT_FALSE(m_core->exit_reason());
    EXPECT_EQ(m_core->call("x", json::object(), 1s), exited_answer(1, "Vorn Core 已退出"));
}

TEST_F(BridgeTest, RefusedProcessCreationSetsTheExitReason)
{
    // A plain file without execute permission makes process creation fail with EACCES, and unlike
    // a missing file that error becomes the exit reason and the calls' message.
    auto not_executable = m_dir / "vorn-core";
    write_text(not_executable, "plain data");
    ::chmod(not_executable.c_str(), 0644);
    m_core = make_core(not_executable);
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "启动 Vorn Core 失败：Permission denied (os error 13)");
    EXPECT_EQ(m_core->exit_reason(), started.error());
    EXPECT_EQ(m_core->call("x", json::object(), 1s), exited_answer(1, started.error()));
}

TEST_F(BridgeTest, TwoStopsInARowEachAdvanceTheGeneration)
{
    script("wait-eof\n");
    ASSERT_TRUE(start());
    stop_core_locked(*m_core);
    // Each stop adds one to the generation even with nothing running, 2 and then 3, and neither
    // stop emits an event.
    EXPECT_EQ(m_core->generation(), 2u);
    stop_core_locked(*m_core);
    EXPECT_EQ(m_core->generation(), 3u);
    EXPECT_EQ(core_status(*m_core)["pid"], 0);
    EXPECT_TRUE(m_app->events().empty());
}

TEST_F(BridgeTest, StopAnswersCallsOfEveryGenerationAndEmitsNothing)
{
    script("expect\nwait-eof\n");
    ASSERT_TRUE(start());
    std::optional<json> first, second;
    std::thread a([&] { first = m_core->call("a", json::object(), 30s); });
    ASSERT_TRUE(wait_for_input(1));
    // A second start without a stop: the first Core loses its input and ends, its call stays waiting.
    ASSERT_TRUE(start());
    std::thread b([&] { second = m_core->call("b", json::object(), 30s); });
    ASSERT_TRUE(wait_for_input(2));
    // One stop answers both the first Core's call and the second Core's call with the stopped
    // message, and reports no exit.
    stop_core_locked(*m_core);
    a.join();
    b.join();
    EXPECT_EQ(*first, exited_answer(1, "Vorn Core 已停止"));
    EXPECT_EQ(*second, exited_answer(2, "Vorn Core 已停止"));
    EXPECT_TRUE(core_events().empty());
    EXPECT_FALSE(m_core->exit_reason());
}

TEST_F(BridgeTest, RestartKillsAndReapsTheOldCoreFirst)
{
    script("expect\nout {\"id\":$ID,\"result\":1}\nhang\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(m_core->call("a", json::object(), 5s)["result"], 1);
    auto old_pid = core_status(*m_core)["pid"].get<uint64_t>();
    ASSERT_TRUE(process_exists(old_pid));

    // The old Core hangs, so the restart has to kill it; the stop moves the generation from 1 to 2
    // and the new start to 3.
    ASSERT_TRUE(restart_core_locked(*m_core));
    EXPECT_FALSE(process_exists(old_pid)); // killed and reaped, not a zombie
    auto status = core_status(*m_core);
    EXPECT_NE(status["pid"].get<uint64_t>(), old_pid);
    EXPECT_TRUE(status["error"].is_null());
    EXPECT_LT(status["uptime_ms"].get<uint64_t>(), 5000u);
    EXPECT_EQ(m_core->generation(), 3u);
    // Ids go on across restarts.
    EXPECT_EQ(m_core->call("b", json::object(), 5s)["result"], 1);
    EXPECT_EQ(recorded_input().back(), R"({"id":2,"jsonrpc":"2.0","method":"b","params":{}})");
    EXPECT_TRUE(core_events().empty());
}

TEST_F(BridgeTest, TimeOutAnswersBusyAndTheLateAnswerIsDropped)
{
    std::string late = marker("late");
    // The first answer waits for the late marker; the second follows the next request.
    script("expect\nwait-file " + late + "\nout {\"id\":$ID,\"result\":\"late\"}\nexpect\nout {\"id\":$ID,\"result\":\"next\"}\nwait-eof\n");
    ASSERT_TRUE(start());
    auto begun = std::chrono::steady_clock::now();
    auto answer = m_core->call("slow", json::object(), 200ms);
    // The busy answer comes no earlier than the 200 ms time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 200ms);
    EXPECT_EQ(vorn::dump_json(answer),
        R"({"error":{"code":-32000,"data":{"code":"busy"},"message":"Vorn Core 没有回应"},"id":1,"jsonrpc":"2.0"})");
    write_text(late, "");
    // The late answer for id 1 is dropped, so the first answer returned to the next call is the
    // one with id 2.
    EXPECT_EQ(m_core->call("next", json::object(), 5s), json::parse(R"({"id":2,"result":"next"})"));
}

// The page's way of calling: never waits, and hands exactly one answer on, whoever has it.
TEST_F(BridgeTest, CallWithoutWaitingGivesOneAnswerWhoeverHasIt)
{
    struct Case {
        std::string name;
        std::string script;
        std::chrono::milliseconds timeout;
        // Runs after the call has reached the Core, to bring about the case's outcome.
        std::function<void()> then;
        std::function<bool(const json&)> expected;
    };
    auto code = [](const char* data_code) {
        return [=](const json& answer) { return answer["error"]["data"]["code"] == data_code; };
    };
    std::vector<Case> cases = {
        { "the Core answers", "expect\nout {\"id\":$ID,\"result\":\"pong\"}\nwait-eof\n", 60s, [] {},
            [](const json& answer) { return answer["result"] == "pong"; } },
        { "nobody answers", "expect\nwait-eof\n", 300ms, [] {}, code("busy") },
        { "a stop", "expect\nwait-eof\n", 60s, [&] { stop_core_locked(*m_core); },
            [](const json& answer) { return answer["error"]["message"] == "Vorn Core 已停止"; } },
        { "the Core ends", "expect\nerr Error: gone\nexit 3\n", 60s, [] {},
            [](const json& answer) { return answer["error"]["message"] == "Error: gone"; } },
    };
    for (auto& c : cases) {
        script(c.script);
        ASSERT_TRUE(restart_core_locked(*m_core)) << c.name;
        std::mutex mutex;
        std::vector<json> answers;
        json params = json::object();
        size_t lines_before = recorded_input().size();
        // The callback may run on another thread, so answers are gathered under the mutex.
        bool started = m_core->call_without_waiting("m", params, c.timeout, [&](json answer) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(answer));
        });
        ASSERT_TRUE(started) << c.name;
        ASSERT_TRUE(wait_for_input(lines_before + 1)) << c.name;
        c.then();
        auto count = [&] {
            std::lock_guard lock(mutex);
            return answers.size();
        };
        ASSERT_TRUE(eventually([&] { return count() == 1; }, 60s)) << c.name;
        // The short time-out's deadline has passed too by now; nothing more comes.
        std::this_thread::sleep_for(c.timeout < 1s ? c.timeout : 50ms);
        std::lock_guard lock(mutex);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_TRUE(c.expected(answers[0])) << c.name << ": " << answers[0];
    }

    // A line the pipe might not take whole at once is left to an ordinary call, untouched.
    script("wait-eof\n");
    ASSERT_TRUE(restart_core_locked(*m_core));
    // 8192 bytes of text: the call returns false, params compare equal afterwards, and the
    // callback fails the test if it ever runs.
    json big = { { "text", std::string(8192, 'x') } };
    json sent = big;
    EXPECT_FALSE(m_core->call_without_waiting("m", sent, 60s, [](json) { ADD_FAILURE() << "answered"; }));
    EXPECT_EQ(sent, big);
}

// One watcher keeps the deadlines of every call made without waiting: a short call made after a long
// one still ends by its own time-out, and the long one keeps waiting.
TEST_F(BridgeTest, CallsWithoutWaitingEndByTheirOwnTimeOutsInAnyOrder)
{
    // Three expect steps, so the Core reads all three calls and answers none.
    script("expect\nexpect\nexpect\nwait-eof\n");
    ASSERT_TRUE(start());
    std::mutex mutex;
    std::map<std::string, json> answers;
    auto call = [&](const std::string& name, std::chrono::milliseconds timeout) {
        json params = json::object();
        return m_core->call_without_waiting(name, params, timeout, [&, name](json answer) {
            std::lock_guard lock(mutex);
            answers.emplace(name, std::move(answer));
        });
    };
    auto answered = [&](const std::string& name) {
        std::lock_guard lock(mutex);
        return answers.contains(name);
    };
    // Deadlines of 120 s, 300 ms and 600 ms; only the two short ones may have been answered when
    // the wait succeeds.
    ASSERT_TRUE(call("long", 120s));
    ASSERT_TRUE(call("short", 300ms));
    ASSERT_TRUE(call("middle", 600ms));
    ASSERT_TRUE(eventually([&] { return answered("short") && answered("middle"); }, 60s));
    EXPECT_FALSE(answered("long"));
    // The long call ends with the Core, before the answers it would be written to go.
    stop_core_locked(*m_core);
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers["short"]["error"]["data"]["code"], "busy");
    EXPECT_EQ(answers["middle"]["error"]["data"]["code"], "busy");
    EXPECT_EQ(answers["long"]["error"]["message"], "Vorn Core 已停止");
}

TEST_F(BridgeTest, CoreThatStopsReadingCannotHoldACallPastItsTimeOut)
{
    std::string go = marker("go").string();
    // The Core reads nothing until go exists, then answers each request with its params as the
    // result.
    script("wait-file " + go + "\necho\n");
    ASSERT_TRUE(start());
    // 300 KiB of params, larger than a pipe buffer, so the write blocks part of the way through.
    json big = { { "text", std::string(300 * 1024, 'x') } };
    auto timed_call = [&](json params, std::chrono::seconds timeout, json& answer, std::chrono::duration<double>& took) {
        auto begun = std::chrono::steady_clock::now();
        answer = m_core->call("m", std::move(params), timeout);
        took = std::chrono::steady_clock::now() - begun;
    };
    auto busy = [](const json& answer) { return answer["error"]["data"]["code"] == "busy"; };
    // Allowed lateness for a time-out on a loaded machine.
    const auto slack = 5s;

    // The first call fills the pipe and ends by its time-out, its line half written.
    json filling;
    std::chrono::duration<double> filling_took {};
    timed_call(big, 1s, filling, filling_took);
    EXPECT_TRUE(busy(filling)) << filling;
    EXPECT_LT(filling_took, 1s + slack);

    // Then a long call and a short one both wait for room: each ends by its own time-out.
    json long_answer, short_answer;
    std::chrono::duration<double> long_took {}, short_took {};
    std::thread long_caller([&] { timed_call(big, 8s, long_answer, long_took); });
    std::thread short_caller([&] { timed_call(json::object(), 1s, short_answer, short_took); });
    short_caller.join();
    long_caller.join();
    EXPECT_TRUE(busy(short_answer)) << short_answer;
    EXPECT_TRUE(busy(long_answer)) << long_answer;
    // The long call waits its full 8 s, and the short one is not held behind it.
    EXPECT_GE(long_took, 8s);
    EXPECT_LT(long_took, 8s + slack);
    EXPECT_LT(short_took, 8s);

    // When the Core reads again, the half-written line is finished first, so the next line arrives whole.
    write_text(go, "");
    // The echoed {} shows the new line was not mixed with the rest of the big one.
    auto answer = m_core->call("m", json::object(), 120s);
    EXPECT_EQ(answer["result"], json::object()) << answer;
}

TEST_F(BridgeTest, CoreEndedByItselfReportsItsMessageUntilTheNextStart)
{
    script("err Error: database is locked\nexit 3\n");
    ASSERT_TRUE(start());
    ASSERT_EQ(wait_for_core_events(1).size(), 1u);
    auto status = core_status(*m_core);
    EXPECT_EQ(status["pid"], 0);
    EXPECT_EQ(status["error"], "Error: database is locked");
    // Until the next start, every call and the status report the exit message.
    EXPECT_EQ(m_core->call("x", json::object(), 1s), exited_answer(1, "Error: database is locked"));

    script("expect\nout {\"id\":$ID,\"result\":true}\nwait-eof\n");
    ASSERT_TRUE(restart_core_locked(*m_core));
    // A restart clears the exit reason.
    EXPECT_FALSE(m_core->exit_reason());
    EXPECT_EQ(m_core->call("x", json::object(), 5s)["result"], true);
}

TEST_F(BridgeTest, SigkillDuringManyCallsAgainstTheEchoStandIn)
{
    ASSERT_TRUE(start()); // no script: the stand-in answers every request
    kill_during_calls(*this, *m_core, "noop");
}

TEST_F(BridgeTest, ASupervisorReleasedByATimedOutCallsAnswerEndsCleanly)
{
    // The answer handed out at the time-out holds the last reference to the supervisor, which therefore
    // ends on the thread that watches the deadlines, while that thread is still at work.
    script("expect\nwait-file " + marker("done").string() + "\n");
    // Made outside the fixture and never registered with the application state, so the test's
    // pointer and the callback's copy are the only owners shown.
    auto core = std::make_shared<CoreProcess>(m_app, CoreProcess::Options { standin_path(), m_dir / "resources" });
    {
        std::lock_guard op(core->op_lock());
        ASSERT_TRUE(core->spawn());
    }
    auto answered = std::make_shared<std::promise<json>>();
    json params = json::object();
    ASSERT_TRUE(core->call_without_waiting("system.ping", params, 500ms,
        [answered, core](json value) { answered->set_value(std::move(value)); }));
    core.reset();
    // The busy answer at the 500 ms time-out runs the callback, which is then dropped together
    // with the supervisor.
    EXPECT_EQ(answered->get_future().get()["error"]["data"]["code"], "busy");
    // The marker lets the scripted Core get past its wait-file step.
    write_text(marker("done"), "");
}

} // namespace
} // namespace bridge_test
