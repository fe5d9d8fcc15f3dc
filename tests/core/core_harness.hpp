#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kernel/database.hpp"
#include "util/json.hpp"

namespace core_test {

using vorn::json;
using namespace std::chrono_literals;

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct CoreOptions {
    std::filesystem::path database;
    std::optional<std::filesystem::path> dictionary;
    std::map<std::string, std::string> environment;
};

// The real vorn-core binary behind its pipes, played by the test as the shell would: request lines in,
// answer and event lines out, `secret.get` answered by `secret_handler`.
class CoreHarness {
public:
    explicit CoreHarness(const CoreOptions& options);
    ~CoreHarness();

    // Sends one request and waits for its answer; events read meanwhile are kept in order.
    json call(const std::string& method, const json& params = json::object(), std::chrono::milliseconds timeout = 60s);
    json result(const std::string& method, const json& params = json::object());
    void send_line(const std::string& line);
    void send_bytes(const std::string& bytes);

    // The next line of any kind, or nothing after the time-out.
    std::optional<json> read_message(std::chrono::milliseconds timeout);
    // The same line as written, unparsed.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Reads until an event of that name arrives for which `match` holds.
    std::optional<json> wait_event(const std::string& name, const std::function<bool(const json&)>& match,
        std::chrono::milliseconds timeout = 60s);

    // Events seen so far, as {event, data}, and their names.
    const std::vector<json>& events() const { return m_events; }
    std::vector<std::string> event_names() const;
    void clear_events() { m_events.clear(); }

    // Answers `secret.get` {ref}: the "result" to send, or nothing to stay silent.
    std::function<std::optional<json>(const std::string& ref)> secret_handler;
    std::vector<json> secret_requests;

    void close_stdin();
    // The descriptor the Core reads its requests from, for tests that write past what it takes in.
    int stdin_fd() const { return m_stdin; }
    // Waits for the process to end; its exit status (or 128 + signal).
    int wait_exit(std::chrono::milliseconds timeout = 60s);
    void kill_hard();
    std::string standard_error();
    int pid() const { return m_pid; }

private:
    void handle_incoming(const json& message);

    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::filesystem::path m_stderr_path;
    std::string m_buffer;
    long long m_next_id = 1;
    std::vector<json> m_events;
    std::vector<json> m_unclaimed;
    bool m_exited = false;
    int m_status = 0;
};

// An app.db opened beside a running Core, the way a second process sees it.
std::unique_ptr<vorn_core::Database> open_database(const std::filesystem::path& path);

// The words of a dictionary answer's items, in order.
std::vector<std::string> words_of(const json& answer);

// Builds a small dictionary from a fixture CSV written here; returns dict.db's path.
std::filesystem::path build_fixture_dictionary(const TempDir& directory);

} // namespace core_test
