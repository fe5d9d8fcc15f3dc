/*
 * These tests drive serve_asset_request with whole requests and collect each answer through a
 * SchemeResponder callback. An OPTIONS preflight is answered before the call returns. The other
 * requests reach the callback later, so the tests wait on a future or on HeldAnswers. They cover
 * origin echoing, header lookup by name, Range handling and empty paths. A burst test holds
 * answered bodies alive to check three things: bytes held stay within the body budget, extra
 * requests wait in arrival order, and a full waiting line brings a 503.
 */
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "asset_fixture.hpp"
#include "asset_protocol/cors_asset_protocol.hpp"
#include "asset_protocol/constants.hpp"
#include "asset_protocol/origin.hpp"
#include "framework/context.hpp"

using asset_test::header;
using asset_test::eventually;
using asset_test::header_names;
using namespace vorn_lib::asset_protocol;

namespace {

struct Answer {
    std::future<framework::SchemeResponse> future;
    framework::SchemeResponder responder;
};

// The promise is shared because the responder is copied around and may run on a pool thread after
// this function has returned.
Answer answer_slot()
{
    auto promise = std::make_shared<std::promise<framework::SchemeResponse>>();
    Answer answer;
    answer.future = promise->get_future();
    answer.responder = framework::SchemeResponder(
        [promise](framework::SchemeResponse response) { promise->set_value(std::move(response)); });
    return answer;
}

} // namespace

class CorsAssetProtocol : public asset_test::AssetDirs {
protected:
    // Waits up to ten seconds; if the answer never comes, the expectation fails and get() then
    // blocks.
    framework::SchemeResponse call(framework::SchemeRequest request)
    {
        auto answer = answer_slot();
        serve_asset_request(std::make_shared<AssetScope>(*m_scope), m_budget, request, answer.responder);
        EXPECT_EQ(answer.future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return answer.future.get();
    }
};

TEST_F(CorsAssetProtocol, AnswersThePreflightAtOnceWithoutLookingAtThePath)
{
    for (const char* uri : { "asset://localhost/%2Fetc%2Fpasswd", "asset://localhost/", "asset://localhost" }) {
        auto answer = answer_slot();
        // Null scope and budget show that a preflight needs neither, and the unreadable path shows
        // it is never examined.
        serve_asset_request(nullptr, nullptr, { "OPTIONS", uri, {}, "main" }, answer.responder);
        // Answered before the call returned: no job was handed to the pool.
        ASSERT_EQ(answer.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        auto response = answer.future.get();
        EXPECT_EQ(response.status, 204);
        EXPECT_EQ(header_names(response),
            "Access-Control-Allow-Origin, Content-Length, Access-Control-Allow-Methods, "
            "Access-Control-Allow-Headers, Access-Control-Max-Age");
        EXPECT_EQ(header(response, "Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
        EXPECT_EQ(header(response, "Access-Control-Allow-Headers"), "Range");
        EXPECT_EQ(header(response, "Access-Control-Max-Age"), "86400");
        EXPECT_TRUE(response.body.empty());
    }
}

TEST_F(CorsAssetProtocol, EchoesOnlyThePageOrigins)
{
    struct Case {
        std::optional<std::string> origin;
        std::string allowed;
    };
    // Anything that is not exactly one of the page origins, including case changes, a trailing
    // slash or a control byte, falls back to the first page origin.
    const Case cases[] = {
        { std::nullopt, "app://localhost" },
        { "", "app://localhost" },
        { "null", "app://localhost" },
        { "http://localhost:5173", "app://localhost" },
        { "app://localhost/", "app://localhost" },
        { "APP://localhost", "app://localhost" },
        { "app://localhost\x01", "app://localhost" },
        { "app://localhost", "app://localhost" },
        { "http://app.localhost", "http://app.localhost" },
        { "https://app.localhost", "https://app.localhost" },
    };
    for (const auto& c : cases) {
        framework::SchemeRequest request { "OPTIONS", "asset://localhost/x", {}, "main" };
        if (c.origin)
            request.headers.emplace_back("Origin", *c.origin);
        EXPECT_EQ(header(call(request), "Access-Control-Allow-Origin"), c.allowed) << c.origin.value_or("(none)");
        // A POST is refused, yet its refusal must echo the same origin as the preflight.
        request.method = "POST";
        EXPECT_EQ(header(call(request), "Access-Control-Allow-Origin"), c.allowed) << c.origin.value_or("(none)");
    }
}

TEST_F(CorsAssetProtocol, ServesAFileThroughTheBlockingPool)
{
    auto path = write(m_media / "a.mp3", "0123456789");
    framework::SchemeRequest request { "GET", "asset://localhost" + url_path(path) + "?t=1", {}, "main" };
    // The answer bytes 2 to 4 show that header names match case-insensitively and the first Range
    // header is used. The query string is ignored when locating the file.
    request.headers = { { "origin", "https://app.localhost" }, { "range", "bytes=2-4" }, { "Range", "bytes=0-0" } };
    auto response = call(request);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.body, "234");
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "https://app.localhost");
}

TEST_F(CorsAssetProtocol, ARangeWithANonAsciiByteCountsAsNone)
{
    auto path = write(m_media / "a.mp3", "0123456789");
    framework::SchemeRequest request { "GET", "asset://localhost" + url_path(path),
        { { "Range", "bytes=2-4\xC3\xA9" } }, "main" };
    // A Range header with a non-ASCII byte is treated as absent, so the whole file comes back with
    // 200.
    auto response = call(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "0123456789");

    // An empty Range value, by contrast, is a present but unsatisfiable range.
    request.headers = { { "Range", "" } };
    EXPECT_EQ(call(request).status, 416);
}

TEST_F(CorsAssetProtocol, EmptyPathsAreForbidden)
{
    for (const char* uri : { "asset://localhost/", "asset://localhost" })
        EXPECT_EQ(call({ "GET", uri, {}, "main" }).status, 403) << uri;
}

TEST(PageOrigins, TheDefaultIsTheFrameworksPageOrigin) { EXPECT_EQ(page_origins.front(), framework::page_origin); }

namespace {

// Answers of a burst, kept alive as the web view keeps a body until it has read it.
class HeldAnswers {
public:
    framework::SchemeResponder responder()
    {
        // The callback captures this, so a HeldAnswers must outlive every request it was handed
        // to.
        return framework::SchemeResponder([this](framework::SchemeResponse response) {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::make_unique<framework::SchemeResponse>(std::move(response)));
            m_changed.notify_all();
        });
    }

    // Waits for the count of answers; false after a generous safety time-out.
    bool wait_for_count(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return m_answers.size() >= count; });
    }

    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_answers.size();
    }

    // Frees the bodies answered so far, as the web view does once it has read them; their statuses.
    std::vector<uint16_t> free_all()
    {
        // Freed slots stay in the vector as null pointers, so count() still includes them. each()
        // skips them, and a later free_all reports only newly arrived answers.
        std::lock_guard lock(m_mutex);
        std::vector<uint16_t> statuses;
        for (auto& answer : m_answers) {
            if (!answer)
                continue;
            statuses.push_back(answer->status);
            answer.reset();
        }
        return statuses;
    }

    template <typename F> void each(F&& check)
    {
        std::lock_guard lock(m_mutex);
        for (auto& answer : m_answers) {
            if (answer)
                check(*answer);
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<framework::SchemeResponse>> m_answers;
};


} // namespace

// Sixteen pages each ask for 32 one-MiB ranges at once, while the bodies already answered are not yet
// read: the shell holds at most its budget of bytes, the rest wait their turn and are served in full
// once bodies are freed, and a request that finds the waiting line full is told to come back.
TEST_F(CorsAssetProtocol, ABurstOfLargeRequestsHoldsNoMoreThanTheBudget)
{
    // The request asks for all 32 one-MiB parts of a 32 MiB file, so each answer is a multipart
    // body slightly over 32 MiB. The expected text is built from the same boundary and pattern.
    constexpr uint64_t mib = 1024 * 1024;
    auto path = write(m_media / "long.mp3", asset_test::pattern_bytes(0, 32 * mib));
    std::string all_parts = "bytes=";
    for (uint64_t part = 0; part < 32; ++part)
        all_parts += (part ? "," : "") + std::to_string(part * mib) + "-" + std::to_string(part * mib + mib - 1);
    std::string expected;
    for (uint64_t part = 0; part < 32; ++part) {
        expected += "\r\n--" + std::string(multipart_boundary) + "\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes "
            + std::to_string(part * mib) + "-" + std::to_string(part * mib + mib - 1) + "/" + std::to_string(32 * mib)
            + "\r\n\r\n" + asset_test::pattern_bytes(part * mib, mib);
    }
    expected += "\r\n--" + std::string(multipart_boundary) + "--\r\n";
    // The test relies on this budget holding nothing at the start; the counts below assume its
    // capacity fits three such bodies and its line holds 64 waiters.
    auto budget = asset_body_budget();
    ASSERT_EQ(budget->outstanding(), 0u);
    auto uri = "asset://localhost" + url_path(path);
    auto scope = std::make_shared<AssetScope>(*m_scope);

    HeldAnswers held;
    constexpr size_t burst = 16;
    for (size_t i = 0; i < burst; ++i)
        serve_asset_request(scope, budget, { "GET", uri, { { "Range", all_parts } }, "main" }, held.responder());
    // Three bodies of 32 MiB fit in 128 MiB; the other thirteen wait without having read anything.
    ASSERT_TRUE(eventually([&] { return held.count() == 3 && budget->waiting() == burst - 3; }));
    EXPECT_LE(budget->outstanding(), budget->capacity());

    // Small requests queue behind the large ones until the line is full; the next is refused at once.
    HeldAnswers small;
    // Fills the line exactly: with 13 large requests waiting, 51 small ones are added.
    size_t room = 64 - budget->waiting();
    for (size_t i = 0; i < room; ++i)
        serve_asset_request(scope, budget, { "GET", uri, { { "Range", "bytes=0-0" } }, "main" }, small.responder());
    ASSERT_TRUE(eventually([&] { return budget->waiting() == 64; }));
    // This goes through the fixture's call with the line full, and must be refused immediately
    // with a Retry-After rather than queued.
    auto refused = call({ "GET", uri, { { "Range", "bytes=0-0" } }, "main" });
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(header_names(refused), "Access-Control-Allow-Origin, Content-Length, Retry-After");
    // No small request is served yet, even though one byte would fit, because the large ones ahead
    // of it wait first.
    EXPECT_EQ(small.count(), 0u);

    size_t freed = 0;
    // Each round waits for at least one new answer, checks every held body, and frees them, which
    // lets the waiting large requests proceed. The loop ends once all sixteen large answers have
    // been freed.
    while (freed < burst) {
        ASSERT_TRUE(held.wait_for_count(freed + 1));
        held.each([&](const framework::SchemeResponse& response) {
            EXPECT_EQ(response.status, 206);
            EXPECT_TRUE(response.body == expected) << "a body of " << response.body.size() << " bytes";
        });
        EXPECT_LE(budget->outstanding(), budget->capacity());
        freed += held.free_all().size();
    }
    // The small requests are served only after the large ones ahead of them, each with the first
    // byte of the pattern.
    ASSERT_TRUE(small.wait_for_count(room));
    small.each([](const framework::SchemeResponse& response) {
        EXPECT_EQ(response.status, 206);
        EXPECT_EQ(response.body, asset_test::pattern_bytes(0, 1));
    });
    small.free_all();
    // Outstanding must return to zero once every body is freed, showing that each answer's lease
    // ends with its body.
    EXPECT_LE(budget->peak(), budget->capacity());
    EXPECT_EQ(budget->outstanding(), 0u);
}
