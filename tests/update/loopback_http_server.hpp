/*
 * Serves set HTTP responses on a loopback port that the system picks, so tests can drive a client
 * against named routes. The constructor binds, reads back the port and starts an acceptor thread.
 * The acceptor polls, accepts and starts one worker thread per connection. Each worker reads the
 * request head, counts the path, copies its Route under the mutex and writes the head and then the
 * body. The mutex guards routes, counters, the worker list and both flags; the condition variable
 * wakes workers held after their first chunk.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A small HTTP/1.1 server on 127.0.0.1 for the updater's tests: one response per connection, bodies
// in chunks with pauses, a declared length other than the body's, or a hold after the first chunk
// until the test releases it.
class LoopbackHttpServer {
public:
    // Each worker copies the Route when its request arrives, so a later set() changes only later
    // requests.
    struct Route {
        int status = 200;
        std::string body;
        bool send_length = true;
        std::optional<size_t> declared_length; // a Content-Length other than the body's size
        size_t chunk = 0; // 0: the whole body at once
        std::chrono::milliseconds pause { 0 }; // between chunks
        bool hold_after_first_chunk = false;
    };

    // The address keeps port 0, so bind takes a free port chosen by the system and getsockname
    // reads it back into m_port for url().
    LoopbackHttpServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    // Setting m_released as well wakes any worker held after its first chunk, so its join can
    // finish. The acceptor is joined first because it is the only thread adding to m_workers, so
    // the list is stable while it is walked.
    ~LoopbackHttpServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_released = true;
        }
        m_changed.notify_all();
        m_acceptor.join();
        for (auto& worker : m_workers)
            worker.join();
        ::close(m_listener);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void set(const std::string& path, Route route)
    {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(route);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // operator[] inserts 0 for a path never asked for; unknown paths are counted too, before they
    // are answered 404.
    int requests(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        return m_requests[path];
    }

    // Lets held bodies go on.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    // The 50 ms poll timeout bounds how long a stop request waits before the loop sees m_stopping.
    void accept_loop()
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
            }
            pollfd waiting { m_listener, POLLIN, 0 };
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, connection] { serve(connection); });
        }
    }

    // send may write only part of the data, so it loops; MSG_NOSIGNAL turns a closed peer into a
    // failed send instead of SIGPIPE.
    static bool send_all(int connection, const char* data, size_t length)
    {
        while (length > 0) {
            ssize_t sent = ::send(connection, data, length, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            length -= size_t(sent);
        }
        return true;
    }

    void serve(int connection)
    {
        std::string request;
        char buffer[4096];
        // Only the head is read, up to the blank line; a peer that closes first gets no reply.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(connection);
                return;
            }
            request.append(buffer, size_t(got));
        }
        // The path is the text between the first and second spaces, so "GET /latest.json HTTP/1.1"
        // gives "/latest.json".
        size_t path_start = request.find(' ') + 1;
        std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);

        Route route;
        {
            std::lock_guard lock(m_mutex);
            ++m_requests[path];
            auto found = m_routes.find(path);
            if (found == m_routes.end())
                route.status = 404;
            else
                route = found->second;
        }
        std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
        if (route.send_length)
            head += "Content-Length: " + std::to_string(route.declared_length.value_or(route.body.size())) + "\r\n";
        head += "\r\n";
        bool ok = send_all(connection, head.data(), head.size());
        // A chunk of 0 sends the body in one piece; for a 10-byte body and chunk 4 the loop sends
        // 4, 4 and 2 bytes.
        size_t chunk = route.chunk ? route.chunk : std::max<size_t>(route.body.size(), 1);
        for (size_t at = 0; ok && at < route.body.size(); at += chunk) {
            if (at > 0 && route.pause.count() > 0)
                std::this_thread::sleep_for(route.pause);
            ok = send_all(connection, route.body.data() + at, std::min(chunk, route.body.size() - at));
            // The wait releases the mutex, so other workers and release() go on; once m_released
            // is true, later holds pass at once.
            if (at == 0 && route.hold_after_first_chunk) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_released; });
            }
        }
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_released = false;
    std::map<std::string, Route> m_routes;
    std::map<std::string, int> m_requests;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};
