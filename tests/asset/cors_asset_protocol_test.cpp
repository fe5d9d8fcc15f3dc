#include <chrono>
#include <future>

#include "asset_fixture.hpp"
#include "asset_protocol/cors_asset_protocol.hpp"
#include "asset_protocol/origin.hpp"
#include "framework/context.hpp"

using asset_test::header;
using asset_test::header_names;
using namespace vorn_lib::asset_protocol;

namespace {

struct Answer {
    std::future<framework::SchemeResponse> future;
    framework::SchemeResponder responder;
};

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
    framework::SchemeResponse call(framework::SchemeRequest request)
    {
        auto answer = answer_slot();
        serve_asset_request(std::make_shared<AssetScope>(*m_scope), request, answer.responder);
        EXPECT_EQ(answer.future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return answer.future.get();
    }
};

TEST_F(CorsAssetProtocol, AnswersThePreflightAtOnceWithoutLookingAtThePath)
{
    for (const char* uri : { "asset://localhost/%2Fetc%2Fpasswd", "asset://localhost/", "asset://localhost" }) {
        auto answer = answer_slot();
        serve_asset_request(nullptr, { "OPTIONS", uri, {}, "main" }, answer.responder);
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
        request.method = "POST";
        EXPECT_EQ(header(call(request), "Access-Control-Allow-Origin"), c.allowed) << c.origin.value_or("(none)");
    }
}

TEST_F(CorsAssetProtocol, ServesAFileThroughTheBlockingPool)
{
    auto path = write(m_media / "a.mp3", "0123456789");
    framework::SchemeRequest request { "GET", "asset://localhost" + url_path(path) + "?t=1", {}, "main" };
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
    auto response = call(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "0123456789");

    request.headers = { { "Range", "" } };
    EXPECT_EQ(call(request).status, 416);
}

TEST_F(CorsAssetProtocol, EmptyPathsAreForbidden)
{
    for (const char* uri : { "asset://localhost/", "asset://localhost" })
        EXPECT_EQ(call({ "GET", uri, {}, "main" }).status, 403) << uri;
}

TEST(PageOrigins, TheDefaultIsTheFrameworksPageOrigin) { EXPECT_EQ(page_origins.front(), framework::page_origin); }
