#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace core_test {

// A tiny HTTP/1.0 server on 127.0.0.1 for import and provider tests: answers each path with a canned
// response and records the request heads it received.
class LocalHttpServer {
public:
    struct Response {
        int status = 200;
        std::string content_type = "text/html; charset=utf-8";
        std::string body;
        std::string location;
        // Sends the head and then one byte every few milliseconds, never ending: a page that trickles.
        bool trickle = false;
    };

    explicit LocalHttpServer(std::map<std::string, Response> routes);
    ~LocalHttpServer();

    std::string url(const std::string& path) const;
    std::vector<std::string> requests();

private:
    void serve();
    void trickle(int client);

    std::map<std::string, Response> m_routes;
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_trickles;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace core_test
