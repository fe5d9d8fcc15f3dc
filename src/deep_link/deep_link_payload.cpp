/*
 * Maps a parsed vorn link to the JSON payload the main page receives, and reads the deep-link
 * plugin's batch of URL texts into parsed URLs, rejecting the whole batch when any entry fails.
 */
#include "deep_link/deep_link_payload.hpp"

#include "deep_link/form_urlencoded.hpp"
#include "util/bounded_json.hpp"

namespace vorn_lib::deep_link {

using vorn::json;

std::optional<json> deep_link_payload(const ParsedUrl& url)
{
    if (url.scheme != "vorn")
        return std::nullopt;
    if (url.host && *url.host == "import") {
        if (!url.query)
            return std::nullopt;
        for (auto& [name, value] : parse_form_urlencoded(*url.query))
            if (name == "url")
                return json { { "action", "import" }, { "url", value } };
        return std::nullopt;
    }
    return json { { "action", "open" }, { "url", url.serialized } };
}

std::optional<std::vector<ParsedUrl>> parse_url_batch(const json& payload)
{
    json list = payload;
    // A string payload is itself parsed as JSON, so the array must sit inside that text.
    if (payload.is_string())
        list = vorn::parse_bounded_json(payload.get<std::string>()).value;
    if (!list.is_array())
        return std::nullopt;
    std::vector<ParsedUrl> urls;
    for (const auto& item : list) {
        if (!item.is_string())
            return std::nullopt;
        auto url = parse_url(item.get<std::string>());
        if (!url)
            return std::nullopt;
        urls.push_back(std::move(*url));
    }
    return urls;
}

} // namespace vorn_lib::deep_link
