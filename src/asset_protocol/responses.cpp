/*
 * Builds the protocol's fixed answers: preflight, empty-bodied errors, 413, 416 and 503. Each of
 * them goes through finish_asset_response, which checks every header before the response is
 * formed. Names must be HTTP token characters, and values must be visible ASCII or tab. The first
 * failing header replaces the whole answer with a 500 that carries at most the allow-origin
 * header. Each fixed answer sets Content-Length "0" and echoes the origin it was given.
 */
#include "asset_protocol/responses.hpp"

#include "asset_protocol/constants.hpp"
#include "framework/log.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    bool is_token_char(unsigned char c)
    {
        if (c >= '0' && c <= '9')
            return true;
        // OR-ing 0x20 folds upper-case letters onto lower case, so one range test covers both.
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
            return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    }

    // Visible ASCII and tab only: what a header may carry without being rewritten or split.
    bool is_header_value(std::string_view value)
    {
        for (unsigned char c : value) {
            if (c != '\t' && (c < 0x20 || c > 0x7E))
                return false;
        }
        return true;
    }

    // Returns the problem text for the first bad header in order, or an empty string when every
    // header passes.
    std::string invalid_header_text(const Headers& headers)
    {
        for (const auto& [name, value] : headers) {
            if (name.empty())
                return "empty header name";
            for (unsigned char c : name) {
                if (!is_token_char(c))
                    return "invalid HTTP header name";
            }
            if (!is_header_value(value))
                return "failed to parse header value";
        }
        return {};
    }

} // namespace

framework::SchemeResponse preflight_response(const std::string& origin)
{
    // A Max-Age of 86400 lets the page cache this preflight for one day.
    return finish_asset_response(204,
        {
            { "Access-Control-Allow-Origin", origin },
            { "Content-Length", "0" },
            { "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS" },
            { "Access-Control-Allow-Headers", "Range" },
            { "Access-Control-Max-Age", "86400" },
        },
        {}, origin);
}

framework::SchemeResponse simple_error(uint16_t status, const std::string& origin)
{
    return finish_asset_response(
        status, { { "Access-Control-Allow-Origin", origin }, { "Content-Length", "0" } }, {}, origin);
}

framework::SchemeResponse asset_internal_error(const std::string& origin) { return simple_error(500, origin); }

framework::SchemeResponse asset_too_large(const std::string& origin)
{
    return finish_asset_response(413,
        {
            { "Access-Control-Allow-Origin", origin },
            { "Content-Length", "0" },
            { "Accept-Ranges", "bytes" },
        },
        {}, origin);
}

framework::SchemeResponse range_not_satisfiable(uint64_t size, const std::string& origin)
{
    return finish_asset_response(416,
        {
            { "Access-Control-Allow-Origin", origin },
            { "Content-Length", "0" },
            { "Content-Range", "bytes */" + std::to_string(size) },
            { "Accept-Ranges", "bytes" },
            { "Access-Control-Expose-Headers", "Content-Range" },
        },
        {}, origin);
}

framework::SchemeResponse budget_exhausted(const std::string& origin)
{
    // A Retry-After of "1" asks the page to retry after one second.
    return finish_asset_response(503,
        { { "Access-Control-Allow-Origin", origin }, { "Content-Length", "0" }, { "Retry-After", "1" } }, {}, origin);
}

framework::SchemeResponse finish_asset_response(
    uint16_t status, Headers headers, std::string body, const std::string& origin)
{
    if (std::string problem = invalid_header_text(headers); !problem.empty()) {
        framework::logger(log_target)->error("asset 协议构造响应失败：{}", problem);
        // The fallback has no body and no Content-Length; the given body is dropped.
        framework::SchemeResponse fallback;
        fallback.status = 500;
        // The origin is checked here on its own, because invalid_header_text only saw the failed
        // header list.
        if (is_header_value(origin))
            fallback.headers.emplace_back("Access-Control-Allow-Origin", origin);
        return fallback;
    }
    framework::SchemeResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
}

} // namespace vorn_lib::asset_protocol
