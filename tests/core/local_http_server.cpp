#include "local_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace core_test {

LocalHttpServer::LocalHttpServer(std::map<std::string, Response> routes)
    : m_routes(std::move(routes))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays zero from value-initialization, so the kernel picks one; `getsockname` reads
    // it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this]() { serve(); });
}

LocalHttpServer::~LocalHttpServer()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    // `serve` must end first: it is the only thread that adds to `m_trickles`.
    m_thread.join();
    for (auto& trickle : m_trickles)
        trickle.join();
    ::close(m_listener);
}

std::string LocalHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> LocalHttpServer::requests()
{
    std::lock_guard guard(m_lock);
    // Returns a copy, so callers read it without holding the lock.
    return m_requests;
}

void LocalHttpServer::serve()
{
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_stopping)
                return;
        }
        pollfd descriptor { m_listener, POLLIN, 0 };
        // The 50 ms timeout lets the loop recheck the stop flag even when no client comes.
        if (::poll(&descriptor, 1, 50) <= 0)
            continue;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string head;
        char chunk[4096];
        // Only the head is read, up to the blank line; if the client closes early, the partial
        // head is still recorded.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t count = ::recv(client, chunk, sizeof chunk, 0);
            if (count <= 0)
                break;
            head.append(chunk, static_cast<std::size_t>(count));
        }
        {
            std::lock_guard guard(m_lock);
            m_requests.push_back(head);
        }
        std::string path;
        auto first_space = head.find(' ');
        if (first_space != std::string::npos)
            path = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
        auto found = m_routes.find(path);
        Response response = found != m_routes.end() ? found->second : Response { 404, "text/plain", "not found", "" };
        if (response.trickle) {
            // The trickle thread now owns the socket and closes it.
            m_trickles.emplace_back([this, client]() { trickle(client); });
            continue;
        }
        std::string reply = "HTTP/1.0 " + std::to_string(response.status) + " X\r\nContent-Type: " + response.content_type
            + "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
        if (!response.location.empty())
            reply += "Location: " + url(response.location) + "\r\n";
        reply += "Connection: close\r\n\r\n" + response.body;
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    }
}

void LocalHttpServer::trickle(int client)
{
    // No Content-Length and an opening `<p>` that never ends: the reader can only keep waiting.
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n<p>";
    bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (open) {
        {
            std::lock_guard guard(m_lock);
            if (m_stopping)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // MSG_NOSIGNAL turns a closed client into a failed send, which ends the loop, rather than
        // SIGPIPE.
        open = ::send(client, "a", 1, MSG_NOSIGNAL) > 0;
    }
    ::close(client);
}

} // namespace core_test
