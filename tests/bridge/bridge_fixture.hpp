/*
 * Shared fixture for the bridge tests: each test gets a fresh temporary directory that holds the
 * data home, the record file, scripts and marker files, plus a FakeApp, an optional main loop
 * thread and one CoreProcess supervisor registered with the application state. A test chooses the
 * scripted Core's behaviour with script() before starting it, then reads back what the Core
 * recorded (arguments, environment and each input line prefixed "in: ") and the core_event
 * payloads the application received. The polling helpers wait for asynchronous effects up to a
 * deadline rather than sleeping a fixed time. TearDown stops the Core and waits for every reader
 * thread to end before it deletes the directory.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_process.hpp"
#include "fake_app.hpp"
#include "log_capture.hpp"
#include "main_loop.hpp"
#include "support/built_path.hpp"

namespace bridge_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorn_lib::core::CoreProcess;

// Reads the whole file in binary mode so CR bytes survive; if the file does not exist, nothing is
// inserted and the result is an empty string.
inline std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent directories first; an empty text still creates the file, which is how
// tests release a scripted wait-file step.
inline void write_text(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline fs::path make_temp_dir(const char* stem)
{
    // mkdtemp replaces the trailing six X characters in the writable buffer and creates a
    // directory with that unique name, e.g. vorn-bridge-a1B2c3 under the system temp path.
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return fs::path(::mkdtemp(pattern.data()));
}

// Polls until the predicate holds or the time-out passes; returns the predicate's last value.
inline bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // The predicate is checked once more after the deadline, so a condition that became true
        // during the last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return predicate();
        // A 2 ms pause keeps waits short without spinning the CPU.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A supervisor over the scripted stand-in Core, with its data directory in a fresh temporary folder;
// with VORN_TEST_MAIN_LOOP set, a main loop runs and reads the Core's output as in the application.
class BridgeTest : public ::testing::Test {
public:
    // The environment is set before any start so the spawned Core inherits the data home and
    // record path; unsetting the script variable means a start without script() runs with no
    // script.
    void SetUp() override
    {
        m_dir = make_temp_dir("vorn-bridge");
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        m_record = m_dir / "record.txt";
        ::setenv("VORN_STANDIN_RECORD", m_record.c_str(), 1);
        ::unsetenv("VORN_STANDIN_SCRIPT");
        m_log = LogCapture::attach({ "vorn_lib::core", "vorn_lib::keys", "vorn_lib::keys::keychain", "vorn_lib" });
        m_app = std::make_shared<FakeApp>();
        if (m_app->runs_main_loop())
            m_loop = std::make_unique<MainLoopThread>();
        m_core = make_core(standin_path());
    }

    void TearDown() override
    {
        // Stops the current Core first, so its readers see their pipes close and can end.
        vorn_lib::core::stop_core_locked(*m_core);
        // Readers of earlier starts end once their pipes close; wait so nothing outlives the test.
        EXPECT_TRUE(eventually([] { return CoreProcess::running_reader_threads() == 0; }));
        // The supervisors hold the application that holds them.
        m_app->state().clear();
        // Removal errors are ignored so leftover files cannot fail a test whose checks already
        // ran.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        // The loop thread is dropped last, after the supervisors were removed from the application
        // state.
        m_loop.reset();
    }

    static fs::path standin_path() { return vorn_test::built_path(VORN_STANDIN_CORE); }

    // Builds a supervisor for the given executable with its resources under the temporary
    // directory and registers it with the application state, which TearDown's clear() undoes; the
    // default wait comes from a default-constructed Options.
    std::shared_ptr<CoreProcess> make_core(fs::path executable,
        std::chrono::microseconds quick_answer_wait = CoreProcess::Options {}.quick_answer_wait)
    {
        auto core = std::make_shared<CoreProcess>(
            m_app, CoreProcess::Options { std::move(executable), m_dir / "resources", quick_answer_wait });
        m_app->state().manage(core);
        return core;
    }

    // The stand-in's script for the next start.
    void script(const std::string& text)
    {
        // Each script gets its own numbered file, so earlier scripts stay on disk unchanged and
        // only the variable read at the next spawn changes.
        auto path = m_dir / ("script-" + std::to_string(++m_scripts) + ".txt");
        write_text(path, text);
        ::setenv("VORN_STANDIN_SCRIPT", path.c_str(), 1);
    }

    vorn::Result<void> start()
    {
        // Holding op_lock for the whole spawn serialises it with other operations on the same
        // supervisor.
        std::lock_guard op(m_core->op_lock());
        return m_core->spawn();
    }

    // The Core's data directory under the data home; core.log and app.db are expected here.
    fs::path data_dir() const { return m_dir / "data" / "app.vorn"; }
    fs::path marker(const std::string& name) const { return m_dir / name; }

    // The stand-in's record: its arguments, environment and every line it read.
    std::vector<std::string> recorded()
    {
        std::vector<std::string> lines;
        std::istringstream in(read_text(m_record));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> recorded_input()
    {
        std::vector<std::string> lines;
        for (auto& line : recorded()) {
            // Input lines carry an "in: " prefix that is cut off, e.g. "in: {...}" becomes
            // "{...}".
            if (line.rfind("in: ", 0) == 0)
                lines.push_back(line.substr(4));
        }
        return lines;
    }
    bool wait_for_input(size_t count)
    {
        return eventually([&] { return recorded_input().size() >= count; });
    }

    // Events emitted under "core_event", payloads only.
    std::vector<json> core_events()
    {
        std::vector<json> payloads;
        for (auto& event : m_app->events()) {
            if (event.event == "core_event")
                payloads.push_back(event.payload);
        }
        return payloads;
    }
    std::vector<json> wait_for_core_events(size_t count)
    {
        // Returns whatever arrived even if the wait timed out, so callers check the size
        // themselves.
        eventually([&] { return core_events().size() >= count; });
        return core_events();
    }

    fs::path m_dir;
    fs::path m_record;
    int m_scripts = 0;
    std::shared_ptr<LogCapture> m_log;
    std::shared_ptr<FakeApp> m_app;
    std::unique_ptr<MainLoopThread> m_loop;
    std::shared_ptr<CoreProcess> m_core;
};

// Builds the answer a call gets when the Core is gone: a fixed template with code -32000 and data
// code core_exited whose message and id are replaced by a JSON patch, e.g. exited_answer(2,
// "Error: disk full") gives id 2 with that message.
inline json exited_answer(uint64_t id, const std::string& message)
{
    return json::parse(R"({"error":{"code":-32000,"data":{"code":"core_exited"},"message":""},"id":0,"jsonrpc":"2.0"})")
        .patch(json::array({ { { "op", "replace" }, { "path", "/error/message" }, { "value", message } },
            { { "op", "replace" }, { "path", "/id" }, { "value", id } } }));
}

} // namespace bridge_test
