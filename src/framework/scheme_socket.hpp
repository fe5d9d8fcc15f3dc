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

#include <sys/types.h>

#include "framework/scheme.hpp"
#include "util/result.hpp"

namespace framework {

// Serves one custom scheme to readers outside the web view (the media backend runs in the web
// process and cannot use the view's scheme handlers) over a Unix socket in a private folder. Every
// request goes through the same handler as the web view's, so scope checks and ranges are the same.
class SchemeSocketServer {
public:
    // Runs on a connection's thread; must answer through the responder (from any thread).
    using Dispatch = std::function<void(SchemeRequest, SchemeResponder)>;
    // The connecting process as the kernel reports it.
    struct Peer {
        pid_t pid;
        uid_t uid;
    };
    using PeerCheck = std::function<bool(const Peer&)>;

    // Creates a private folder under `parent` and listens on "<scheme>.sock" in it. Connections whose
    // peer fails `allow` are closed unread.
    static vorn::Result<std::unique_ptr<SchemeSocketServer>> start(
        const std::filesystem::path& parent, std::string scheme, Dispatch dispatch, PeerCheck allow);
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
        Dispatch dispatch, PeerCheck allow);
    void accept_loop();
    void serve(Connection& connection);
    std::optional<SchemeResponse> answer(SchemeRequest request);
    void reap_finished();

    std::filesystem::path m_dir;
    std::filesystem::path m_path;
    std::string m_scheme;
    int m_listener;
    Dispatch m_dispatch;
    PeerCheck m_allow;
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

// A process of this user.
bool is_same_user(const SchemeSocketServer::Peer& peer);
// A process of this user started by this process (the web view's own processes are).
bool is_own_child(const SchemeSocketServer::Peer& peer);

// The folder for per-run sockets: $XDG_RUNTIME_DIR, else the temporary folder.
std::filesystem::path runtime_socket_parent();

} // namespace framework
