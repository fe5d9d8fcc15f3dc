/*
 * Shared helpers for command tests. FakeApp is an AppHandle with no windows that drops emitted
 * events, knows only menu 7 and records popups. page_call builds an Invoke whose responder fulfils
 * a promise, so a test can wait for the page's answer; wait_pumping also drains the GLib default
 * context for bodies that post work to the main loop. DataDirTest points XDG_DATA_HOME at a fresh
 * temporary folder, so commands work under m_data, and removes that folder afterwards.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "framework/app_handle.hpp"
#include "framework/invoke.hpp"

namespace commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorn::json;

// An application handle without windows; state is registered by each test.
class FakeApp final : public framework::AppHandle {
public:
    const framework::AppInfo& info() const override { return m_info; }
    framework::StateRegistry& state() override { return m_state; }
    void emit(std::string_view, const json&) override { }
    void emit_to(std::string_view, std::string_view, const json&) override { }
    uint64_t listen(std::string, framework::EventListener) override { return 0; }
    void unlisten(uint64_t) override { }
    std::shared_ptr<framework::Window> get_window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<framework::Window>> windows() override { return {}; }
    // This always fails, so any command that opens a window gets an error result in these tests.
    vorn::Result<std::shared_ptr<framework::Window>> create_window(const WindowOptions&) override
    {
        return vorn::make_error("no windows here");
    }
    void on_menu_event(framework::MenuEventHandler) override { }
    // Menu 7 exists; popups are recorded.
    bool has_menu(uint32_t rid) override { return rid == 7; }
    vorn::Result<void> popup_menu(uint32_t rid, const std::string& label,
                                  std::optional<framework::LogicalPosition> position) override
    {
        popups.push_back({ rid, label, position });
        return {};
    }
    void* build_native_menu(const std::vector<framework::MenuItemSpec>&) override { return nullptr; }
    void exit(int) override { }
    void restart() override { }

    struct Popup {
        uint32_t rid;
        std::string label;
        std::optional<framework::LogicalPosition> position;
    };
    std::vector<Popup> popups; // main thread only

private:
    // The identifier "app.vorn" matches the folder name DataDirTest prepares under its data
    // directory.
    framework::AppInfo m_info { "Vorn", "0.2.3-test", "app.vorn" };
    framework::StateRegistry m_state;
};

// What a page got back: resolved with a JSON value or rejected with one.
struct PageAnswer {
    bool ok = false;
    json value;
    // A string comes back bare and anything else as its JSON dump, so error messages compare as
    // plain text.
    std::string text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// An invocation whose answer can be awaited.
struct PageCall {
    framework::Invoke invoke;
    std::shared_future<PageAnswer> answer;

    // This wait does not run the main loop, so a body that posts work to it would time out here.
    bool wait(std::chrono::milliseconds timeout = 10s) const
    {
        return answer.wait_for(timeout) == std::future_status::ready;
    }

    // Waits while running the work that bodies hand to the main loop (the caller is the main thread).
    bool wait_pumping(std::chrono::milliseconds timeout = 10s) const
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Polls in 1 ms steps. Between polls it runs every ready source of the default GLib
        // context without blocking, so work posted by the body runs on this thread.
        while (answer.wait_for(1ms) != std::future_status::ready) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            // The deadline is checked only after a drain, so a long drain can overrun the timeout
            // before false is returned.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
        return true;
    }
};

inline PageCall page_call(std::string command, json args, std::string window = "main")
{
    // The promise is held by shared pointer, so it lives on inside the responder after this
    // function returns.
    auto promise = std::make_shared<std::promise<PageAnswer>>();
    PageCall call;
    call.answer = promise->get_future().share();
    call.invoke.command = std::move(command);
    call.invoke.args = std::move(args);
    call.invoke.window_label = std::move(window);
    call.invoke.origin = "app://localhost";
    call.invoke.responder = framework::InvokeResponder([promise](bool ok, std::string serialized) {
        // Parsing without exceptions turns a body that is not valid JSON into a discarded value
        // instead of throwing.
        promise->set_value({ ok, json::parse(serialized, nullptr, false) });
    });
    return call;
}

inline fs::path make_temp_dir(const char* stem)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern has to be a writable copy.
    return fs::path(::mkdtemp(pattern.data()));
}

inline std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Reads the whole file as binary; a file that cannot be opened yields an empty string.
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const fs::path& path, const std::string& text)
{
    // Parent folders are created first, so a test can write at any depth under its folder.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return predicate();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A temporary folder used as $XDG_DATA_HOME, so the application data directory is <dir>/data/app.vorn.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a folder of its own, so tests cannot see one another's data.
        m_dir = make_temp_dir("vorn-commands");
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        m_data = m_dir / "data" / "app.vorn";
        fs::create_directories(m_data / "backups");
    }

    void TearDown() override
    {
        std::error_code ignored;
        // Errors are ignored, so a folder that is already missing or only partly removed does not
        // fail teardown.
        fs::remove_all(m_dir, ignored);
    }

    fs::path m_dir;
    fs::path m_data;
};

} // namespace commands_test
