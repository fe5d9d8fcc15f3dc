/*
 * Serves one scheme over a Unix socket. start() makes a private folder and a listening socket, and
 * the constructor starts the accept thread. accept_loop checks each peer's kernel credentials,
 * caps live connections, and gives each accepted one a thread running serve(). serve() reads
 * newline-ended request lines and turns them into SchemeRequests. answer() dispatches each request
 * and waits on a promise, and serve() writes head, header lines and body in one gathered write.
 * The destructor stops the flag, shuts the sockets down, joins every thread and removes the socket
 * and its folder.
 */
#include "framework/scheme_socket.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "framework/log.hpp"
#include "framework/scheme_socket_wire.hpp"
#include "util/unique_fd.hpp"
#include "util/write_all.hpp"

namespace framework {
namespace {

    // Counts finished connections too until they are reaped, which accept_loop does before each
    // check.
    constexpr size_t max_connections = 32;
    // How often a waiting connection looks whether the server is stopping.
    constexpr auto stop_poll = std::chrono::milliseconds(200);

    auto log() { return logger("framework::scheme_socket"); }

    // Methods are uppercase ASCII letters only: "GET" passes, while "get" or "M-SEARCH" rejects
    // the line.
    bool is_token_char(char c) { return c >= 'A' && c <= 'Z'; }

    // Tab counts as a control byte here, so a request line or header holding one is rejected.
    bool has_control(std::string_view text)
    {
        for (unsigned char c : text) {
            if (c < 0x20 || c == 0x7f)
                return true;
        }
        return false;
    }

    std::optional<SchemeSocketServer::Peer> peer_of(int fd)
    {
        // SO_PEERCRED gives the pid and uid the peer had when it connected.
        ucred peer {};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            return std::nullopt;
        return SchemeSocketServer::Peer { peer.pid, peer.uid };
    }

    // The parent's pid from /proc/<pid>/stat: the fourth field, counted after the command name's
    // closing parenthesis (the name itself may hold spaces and parentheses).
    std::optional<pid_t> parent_of(pid_t pid)
    {
        // When the process is gone, the file is empty, no ')' is found and the result is nullopt.
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Example: for "12 (a) b) S 45 …", rfind finds the last ')', and sscanf reads state 'S'
        // and parent 45.
        size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            return std::nullopt;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld", &state, &parent) != 2)
            return std::nullopt;
        return static_cast<pid_t>(parent);
    }

    // Answers that the handler never gives (its responder was dropped) become a 500.
    struct PendingAnswer {
        std::promise<SchemeResponse> promise;
        std::atomic<bool> set { false };
        // The exchange lets only the first answer reach the promise, since setting it twice would
        // throw.
        void fulfil(SchemeResponse response)
        {
            if (!set.exchange(true))
                promise.set_value(std::move(response));
        }
        // Runs when the last owner drops, which after answer() lets go is the responder's sink. A
        // handler that drops its responder without answering thus yields a 500.
        ~PendingAnswer() { fulfil(SchemeResponse { .status = 500, .headers = {}, .body = {} }); }
    };

} // namespace

std::optional<SchemeRequest> parse_scheme_socket_request(std::string_view line, std::string_view scheme)
{
    // The line arrives without its newline; the cap and the control check hold before any
    // splitting.
    if (line.size() > scheme_socket::max_request_line || has_control(line))
        return std::nullopt;
    size_t method_end = line.find(' ');
    // A leading space (method_end 0) or a line without a URI is rejected.
    if (method_end == 0 || method_end == std::string_view::npos)
        return std::nullopt;
    std::string_view method = line.substr(0, method_end);
    for (char c : method) {
        if (!is_token_char(c))
            return std::nullopt;
    }
    std::string_view rest = line.substr(method_end + 1);
    size_t uri_end = rest.find(' ');
    std::string_view uri = rest.substr(0, uri_end);
    if (uri.size() <= scheme.size() || uri.substr(0, scheme.size()) != scheme || uri[scheme.size()] != ':')
        return std::nullopt;
    SchemeRequest request;
    request.method = std::string(method);
    request.uri = std::string(uri);
    if (uri_end != std::string_view::npos) {
        std::string_view range = rest.substr(uri_end + 1);
        if (range.empty())
            return std::nullopt;
        request.headers.emplace_back("Range", std::string(range));
    }
    return request;
}

std::string encode_scheme_socket_head(const SchemeResponse& response)
{
    std::string lines;
    for (const auto& [name, value] : response.headers) {
        // Header lines travel as text lines; the handlers never form others, but a bad one must not
        // break the framing.
        if (has_control(name) || has_control(value) || name.find(':') != std::string::npos)
            continue;
        lines += name;
        lines += ": ";
        lines += value;
        lines += '\n';
    }
    // Header lines over the limit are all dropped; the head then announces zero header bytes, but
    // the status and body still go out.
    if (lines.size() > scheme_socket::max_headers_size)
        lines.clear();
    scheme_socket::AnswerHead head { response.status, static_cast<uint32_t>(lines.size()), response.body.size() };
    // The struct's bytes go out as they lie in memory, in native order, as the wire format states.
    std::string encoded(reinterpret_cast<const char*>(&head), sizeof head);
    return encoded + lines;
}

bool is_same_user(const SchemeSocketServer::Peer& peer) { return peer.uid == geteuid(); }

bool is_own_child(const SchemeSocketServer::Peer& peer)
{
    // A parent that cannot be read gives nullopt, which never equals getpid(), so the peer is
    // refused.
    return is_same_user(peer) && parent_of(peer.pid) == getpid();
}

std::filesystem::path runtime_socket_parent()
{
    // Only an absolute path is taken; an empty or relative value falls back to the temporary
    // folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return runtime;
    return std::filesystem::temp_directory_path();
}

vorn::Result<std::unique_ptr<SchemeSocketServer>> SchemeSocketServer::start(
    const std::filesystem::path& parent, std::string scheme, Dispatch dispatch, PeerCheck allow)
{
    std::string pattern = (parent / "vorn-XXXXXX").string();
    // mkdtemp replaces the X's and creates the folder, which only this user can enter.
    if (!mkdtemp(pattern.data()))
        return vorn::make_error("无法创建套接字目录 " + pattern + ": " + std::strerror(errno));
    std::filesystem::path dir = pattern;
    std::filesystem::path path = dir / (scheme + ".sock");
    // Removes whatever start() created so far; removing a path that does not exist is ignored.
    auto fail = [&](std::string text) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::filesystem::remove(dir, ignored);
        return vorn::make_error(std::move(text));
    };
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL. The zeroed address supplies it, since memcpy
    // copies none.
    if (path.string().size() >= sizeof address.sun_path)
        return fail("套接字路径过长: " + path.string());
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    vorn::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return fail(std::string("无法创建套接字: ") + std::strerror(errno));
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener.get(), 16) != 0)
        return fail("无法监听 " + path.string() + ": " + std::strerror(errno));
    // release() hands the descriptor to the server, whose destructor closes it.
    return std::unique_ptr<SchemeSocketServer>(new SchemeSocketServer(
        std::move(dir), std::move(path), std::move(scheme), listener.release(), std::move(dispatch), std::move(allow)));
}

SchemeSocketServer::SchemeSocketServer(std::filesystem::path dir, std::filesystem::path path, std::string scheme,
    int listener, Dispatch dispatch, PeerCheck allow)
    : m_dir(std::move(dir))
    , m_path(std::move(path))
    , m_scheme(std::move(scheme))
    , m_listener(listener)
    , m_dispatch(std::move(dispatch))
    , m_allow(std::move(allow))
{
    // Started last, after every member the thread reads has been set.
    m_accept_thread = std::thread([this] { accept_loop(); });
}

SchemeSocketServer::~SchemeSocketServer()
{
    // The flag is set before the shutdown, so when accept4 returns the loop exits without logging.
    // The listener is closed only after the join, so the thread never uses a closed descriptor.
    m_stopping = true;
    shutdown(m_listener, SHUT_RDWR);
    if (m_accept_thread.joinable())
        m_accept_thread.join();
    close(m_listener);
    {
        // Under the lock, every connection accept_loop added is seen. Shutting them down makes a
        // blocked recv return; a thread waiting in answer() leaves within one stop_poll.
        std::lock_guard lock(m_mutex);
        for (auto& connection : m_connections)
            shutdown(connection.fd, SHUT_RDWR);
    }
    for (auto& connection : m_connections) {
        if (connection.thread.joinable())
            connection.thread.join();
        close(connection.fd);
    }
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    std::filesystem::remove(m_dir, ignored);
}

// Called only from accept_loop, so finished connections stay listed until the next accept or
// destruction. done is the thread's last step, so each join returns at once.
void SchemeSocketServer::reap_finished()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        close(it->fd);
        it = m_connections.erase(it);
    }
}

void SchemeSocketServer::accept_loop()
{
    while (!m_stopping) {
        // SOCK_CLOEXEC keeps the connection out of processes this one spawns.
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Interrupted or aborted accepts are retried; any other error ends the loop, and is
            // logged only when not stopping.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (!m_stopping)
                log()->error("{} 套接字停止接受连接: {}", m_scheme, std::strerror(errno));
            return;
        }
        reap_finished();
        auto peer = peer_of(fd);
        if (!peer || !m_allow(*peer)) {
            // pid 0 is logged when the credentials could not be read.
            log()->warn("{} 套接字拒绝了进程 {} 的连接", m_scheme, peer ? peer->pid : 0);
            close(fd);
            continue;
        }
        std::lock_guard lock(m_mutex);
        // Testing m_stopping under the lock means no connection is added after the destructor's
        // shutdown pass.
        if (m_connections.size() >= max_connections || m_stopping) {
            close(fd);
            continue;
        }
        // std::list keeps each element's address across later inserts and erases, so the thread's
        // reference stays valid until it is reaped.
        auto& connection = m_connections.emplace_back();
        connection.fd = fd;
        connection.thread = std::thread([this, &connection] {
            serve(connection);
            // The descriptor is closed when the thread is reaped; the reader learns of the end now.
            shutdown(connection.fd, SHUT_RDWR);
            connection.done = true;
        });
    }
}

std::optional<SchemeResponse> SchemeSocketServer::answer(SchemeRequest request)
{
    // The promise is shared with the responder's sink. Dropping this frame's copy leaves the sink
    // as the only owner, so a dropped responder becomes a 500.
    auto pending = std::make_shared<PendingAnswer>();
    auto answered = pending->promise.get_future();
    m_dispatch(std::move(request),
        SchemeResponder([pending](SchemeResponse response) { pending->fulfil(std::move(response)); }));
    pending.reset();
    // Polls instead of blocking, so a handler that never answers cannot hold up shutdown.
    while (answered.wait_for(stop_poll) != std::future_status::ready) {
        if (m_stopping)
            return std::nullopt;
    }
    return answered.get();
}

void SchemeSocketServer::serve(Connection& connection)
{
    std::string buffer;
    char chunk[4096];
    // A connection serves requests one after another; the buffer may already hold the start of the
    // next line.
    while (!m_stopping) {
        size_t newline;
        while ((newline = buffer.find('\n')) == std::string::npos) {
            // Checked before each recv, so a line without a newline closes the connection once the
            // buffer passes the limit, by at most one chunk.
            if (buffer.size() > scheme_socket::max_request_line)
                return;
            ssize_t got = recv(connection.fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            buffer.append(chunk, static_cast<size_t>(got));
        }
        auto request = parse_scheme_socket_request(std::string_view(buffer).substr(0, newline), m_scheme);
        // Removes the line and its newline, and keeps any bytes that follow.
        buffer.erase(0, newline + 1);
        if (!request) {
            log()->warn("{} 套接字收到无法识别的请求，连接已关闭", m_scheme);
            return;
        }
        log()->debug("{} {} {}", request->method, request->uri, request->header("Range").value_or("-"));
        auto response = answer(std::move(*request));
        // Empty only when the server is stopping.
        if (!response)
            return;
        std::string head = encode_scheme_socket_head(*response);
        // The head and the body go out together, and the body is not copied into another buffer.
        iovec parts[2] = {
            { head.data(), head.size() },
            { response->body.data(), response->body.size() },
        };
        if (!vorn::write_all(connection.fd, parts, vorn::WriteTarget::Socket))
            return;
    }
}

} // namespace framework
