/*
 * Tests the socket that serves a URL scheme to other processes: parsing a request line, encoding
 * the fixed answer head with its header lines, and a running server. Client speaks the wire format
 * from the reading side, sending one line and reading back a fixed AnswerHead, the header lines
 * and the body; the fixture gives each server its own temporary parent directory. The server tests
 * cover answers from other threads, the default 500, closing on a bad line, stopping with an
 * answer pending, peer checks and an over-long path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/scheme_socket.hpp"
#include "framework/scheme_socket_wire.hpp"

namespace fs = std::filesystem;
using framework::SchemeRequest;
using framework::SchemeResponder;
using framework::SchemeResponse;
using framework::SchemeSocketServer;

namespace {

struct Parsed {
    const char* line;
    bool valid;
    const char* method;
    const char* uri;
    const char* range; // nullptr: no Range header
};

TEST(SchemeSocketRequest, ParsesOnlyWellFormedLinesOfItsScheme)
{
    // A valid line is the method, one space, a URI of the given scheme, and optionally one space
    // and the Range value, which may itself hold commas and spaces; lower-case methods, other
    // schemes, tabs, trailing spaces and a carriage return are refused.
    const Parsed cases[] = {
        { "GET asset://localhost/%2Fm%2Fa.mp3 bytes=0-99", true, "GET", "asset://localhost/%2Fm%2Fa.mp3",
            "bytes=0-99" },
        { "HEAD asset://localhost/x", true, "HEAD", "asset://localhost/x", nullptr },
        { "GET asset://localhost/x bytes=1-2, 5-6", true, "GET", "asset://localhost/x", "bytes=1-2, 5-6" },
        { "", false },
        { "GET", false },
        { "GET ", false },
        { " asset://localhost/x", false },
        { "get asset://localhost/x", false },
        { "GET http://localhost/x", false },
        { "GET assets://localhost/x", false },
        { "GET asset", false },
        { "GET asset://localhost/x ", false },
        { "GET asset://localhost/x bytes=0-1\r", false },
        { "GET\tasset://localhost/x", false },
    };
    for (const auto& c : cases) {
        auto request = framework::parse_scheme_socket_request(c.line, "asset");
        ASSERT_EQ(request.has_value(), c.valid) << c.line;
        if (!c.valid)
            continue;
        EXPECT_EQ(request->method, c.method);
        EXPECT_EQ(request->uri, c.uri);
        auto range = request->header("Range");
        EXPECT_EQ(range.has_value(), c.range != nullptr) << c.line;
        if (c.range) {
            EXPECT_EQ(*range, c.range);
        }
    }
    // The URI alone is longer than max_request_line, so the length limit refuses it, not the
    // syntax.
    std::string long_line = "GET asset://localhost/" + std::string(framework::scheme_socket::max_request_line, 'a');
    EXPECT_FALSE(framework::parse_scheme_socket_request(long_line, "asset"));
}

TEST(SchemeSocketAnswer, HeadCarriesStatusSizesAndOnlySendableHeaders)
{
    // Two headers are unsendable, a value with a line break and a name with a colon, so only
    // Content-Range should survive.
    SchemeResponse response { 206, { { "Content-Range", "bytes 0-2/10" }, { "X-Bad", "a\nb" }, { "Bad:Name", "v" } },
        "abc" };
    std::string head = framework::encode_scheme_socket_head(response);
    framework::scheme_socket::AnswerHead fixed {};
    ASSERT_GE(head.size(), sizeof fixed);
    std::memcpy(&fixed, head.data(), sizeof fixed);
    // The head is a fixed AnswerHead followed by the header lines; the body is not part of it, yet
    // body_size already counts its 3 bytes.
    std::string lines = head.substr(sizeof fixed);
    EXPECT_EQ(fixed.status, 206u);
    EXPECT_EQ(fixed.body_size, 3u);
    EXPECT_EQ(fixed.headers_size, lines.size());
    EXPECT_EQ(lines, "Content-Range: bytes 0-2/10\n");
    // Lookup ignores case but needs the whole name, so the prefix Content matches nothing.
    EXPECT_EQ(framework::scheme_socket::header_value(lines, "content-range"), "bytes 0-2/10");
    EXPECT_FALSE(framework::scheme_socket::header_value(lines, "Content"));
}

// A reader's end of the socket.
class Client {
public:
    explicit Client(const fs::path& path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(m_fd); }

    bool connected() const { return m_connected; }
    bool send_line(const std::string& line)
    {
        // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of raising
        // SIGPIPE and ending the test process.
        return send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    }

    // The answer to the last line, or nothing when the server closed the connection.
    std::optional<SchemeResponse> receive()
    {
        framework::scheme_socket::AnswerHead head {};
        // Read order follows the wire: fixed head, then headers_size bytes of lines, then
        // body_size bytes of body.
        if (!read_exact(reinterpret_cast<char*>(&head), sizeof head))
            return std::nullopt;
        std::string lines(head.headers_size, '\0');
        SchemeResponse response { static_cast<uint16_t>(head.status), {}, std::string(head.body_size, '\0') };
        if (!read_exact(lines.data(), lines.size()) || !read_exact(response.body.data(), response.body.size()))
            return std::nullopt;
        // Only Content-Range is kept, as it is the one header these tests inspect.
        if (auto range = framework::scheme_socket::header_value(lines, "Content-Range"))
            response.headers.emplace_back("Content-Range", std::string(*range));
        return response;
    }

private:
    bool read_exact(char* into, size_t size)
    {
        // recv may return fewer bytes than asked, so it loops; zero means the server closed and a
        // negative count is an error, and both give false.
        while (size > 0) {
            ssize_t got = recv(m_fd, into, size, 0);
            if (got <= 0)
                return false;
            into += got;
            size -= size_t(got);
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
};

class SchemeSocketServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's and creates the directory, giving each test its own parent that
        // TearDown removes.
        char pattern[] = "/tmp/scheme-socket-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_parent = pattern;
    }
    void TearDown() override { fs::remove_all(m_parent); }

    std::unique_ptr<SchemeSocketServer> start(
        SchemeSocketServer::Dispatch dispatch, SchemeSocketServer::PeerCheck allow = framework::is_same_user)
    {
        // On failure the error is recorded as a test failure and a null server is returned, which
        // each caller's ASSERT_TRUE stops on.
        auto server = SchemeSocketServer::start(m_parent, "asset", std::move(dispatch), std::move(allow));
        EXPECT_TRUE(server) << (server ? "" : server.error());
        return server ? std::move(*server) : nullptr;
    }

    fs::path m_parent;
};

TEST_F(SchemeSocketServerTest, AnswersRequestsInTurnOnOneConnectionFromAnyThread)
{
    std::string big(1024 * 1024 + 7, 'x');
    // Over a mebibyte with a newline inside, so the body must be read by its size, not up to a
    // line break.
    big[12345] = '\n';
    auto server = start([&](SchemeRequest request, SchemeResponder responder) {
        // The answer comes from a detached thread after dispatch has returned, so the copied
        // responder must work off the server's thread.
        std::thread([request = std::move(request), responder, &big] {
            std::string range = request.header("Range").value_or("none");
            SchemeResponse response { 206, { { "Content-Range", range } }, request.method == "HEAD" ? "" : big };
            responder.respond(std::move(response));
        }).detach();
    });
    ASSERT_TRUE(server);
    // Only the owner may read, write or search the socket's directory.
    EXPECT_EQ(fs::status(server->path().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    Client client(server->path());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_line("GET asset://localhost/a bytes=0-9\n"));
    auto first = client.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 206);
    EXPECT_EQ(first->body, big);
    EXPECT_EQ(first->headers.at(0).second, "bytes=0-9");
    ASSERT_TRUE(client.send_line("HEAD asset://localhost/a\n"));
    auto second = client.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "");
    EXPECT_EQ(second->headers.at(0).second, "none");
}

TEST_F(SchemeSocketServerTest, DroppedResponderIs500AndABadLineClosesTheConnection)
{
    // Dispatch drops its responder without answering, which yields status 500.
    auto server = start([](SchemeRequest, SchemeResponder) {});
    ASSERT_TRUE(server);
    Client client(server->path());
    ASSERT_TRUE(client.send_line("GET asset://localhost/a\n"));
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    // A line of another scheme fails to parse, and the server closes the connection instead of
    // answering.
    ASSERT_TRUE(client.send_line("GET file:///etc/passwd\n"));
    EXPECT_FALSE(client.receive());
}

TEST_F(SchemeSocketServerTest, StoppingDoesNotWaitForAnAnswerThatNeverComes)
{
    std::mutex mutex;
    std::vector<SchemeResponder> held;
    auto server = start([&](SchemeRequest, SchemeResponder responder) {
        std::lock_guard lock(mutex);
        held.push_back(std::move(responder));
    });
    ASSERT_TRUE(server);
    fs::path path = server->path();
    Client client(path);
    ASSERT_TRUE(client.send_line("GET asset://localhost/a bytes=0-1\n"));
    // Spin until dispatch has stored the responder, so the request is known to be pending before
    // the server stops.
    while (true) {
        std::lock_guard lock(mutex);
        if (!held.empty())
            break;
        std::this_thread::yield();
    }
    // Destroying the server must return with an answer still pending, close the connection and
    // remove both the socket and its directory.
    server.reset();
    EXPECT_FALSE(client.receive());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.parent_path()));
    std::lock_guard lock(mutex);
    held.front().respond(SchemeResponse {}); // a late answer goes nowhere
}

// Only processes this one started may read: a child is answered, this process itself (standing in
// for any other program of the user) is not.
TEST_F(SchemeSocketServerTest, OwnChildrenAreAnsweredOtherProcessesAreNot)
{
    auto server = start([](SchemeRequest, SchemeResponder responder) { responder.respond(SchemeResponse { 204 }); },
        framework::is_own_child);
    ASSERT_TRUE(server);
    {
        Client stranger(server->path());
        ASSERT_TRUE(stranger.connected());
        stranger.send_line("HEAD asset://localhost/a\n");
        // This process is not its own child, so is_own_child refuses it and the connection closes
        // unanswered.
        EXPECT_FALSE(stranger.receive());
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Client client(server->path());
        bool answered = client.send_line("HEAD asset://localhost/a\n") && client.receive().has_value();
        // _exit skips the test framework's exit handlers in the forked copy, and the exit status
        // carries the result back.
        _exit(answered ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SchemeSocketServerTest, RefusesAPathTooLongForASocket)
{
    // A 120-character component alone is longer than sun_path, so no socket path under it can fit.
    fs::path deep = m_parent / std::string(120, 'd');
    fs::create_directories(deep);
    auto server = SchemeSocketServer::start(
        deep, "asset", [](SchemeRequest, SchemeResponder) {}, framework::is_same_user);
    ASSERT_FALSE(server);
    EXPECT_NE(server.error().find("套接字路径过长"), std::string::npos);
    // Refusing the path must leave nothing created in the directory.
    EXPECT_TRUE(fs::is_empty(deep));
}

} // namespace
