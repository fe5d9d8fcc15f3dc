#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/scheme.hpp"
#include "util/result.hpp"

namespace framework {

// Serves one custom scheme to readers outside the web view (the media backend runs in the web
// process and cannot use the view's scheme handlers) over a Unix socket in a private folder. Every
// request goes through the same handler as the web view's, so scope checks and ranges are the same.
// Only processes of the same user are served.
class SchemeSocketServer {
public:
    // Runs on a connection's thread; must answer through the responder (from any thread).
    using Dispatch = std::function<void(SchemeRequest, SchemeResponder)>;

    // Creates a private folder under `parent` and listens on "<scheme>.sock" in it.
    static vorn::Result<std::unique_ptr<SchemeSocketServer>> start(
        const std::filesystem::path& parent, std::string scheme, Dispatch dispatch);
    ~SchemeSocketServer();

    SchemeSocketServer(const SchemeSocketServer&) = delete;
    SchemeSocketServer& operator=(const SchemeSocketServer&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done { false };
    };

    SchemeSocketServer(std::filesystem::path dir, std::filesystem::path path, std::string scheme, int listener,
        Dispatch dispatch);
    void accept_loop();
    void serve(Connection& connection);
    std::optional<SchemeResponse> answer(SchemeRequest request);
    void reap_finished();

    std::filesystem::path m_dir;
    std::filesystem::path m_path;
    std::string m_scheme;
    int m_listener;
    Dispatch m_dispatch;
    std::atomic<bool> m_stopping { false };
    std::mutex m_mutex;
    std::list<Connection> m_connections;
    std::thread m_accept_thread;
};

// The request a reader's line asks for, or nothing when the line is not one. The URI must be of
// `scheme`; a RANGE part becomes the "Range" header.
std::optional<SchemeRequest> parse_scheme_socket_request(std::string_view line, std::string_view scheme);

// The head and header lines of an answer (the body follows them as it is).
std::string encode_scheme_socket_head(const SchemeResponse& response);

// The folder for per-run sockets: $XDG_RUNTIME_DIR, else the temporary folder.
std::filesystem::path runtime_socket_parent();

} // namespace framework
