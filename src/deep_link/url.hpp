#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn_lib::deep_link {

// A URL as the WHATWG basic URL parser (without a base) leaves it: the lower-case scheme, the host
// of an authority ("vorn:///x" has the empty host, "vorn:x" none), the query without its "?", and
// the serialised text.
struct ParsedUrl {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::string> query;
    std::string serialized;
};

// Parses an absolute URL; nullopt when the text is not one. Non-special schemes (such as "vorn")
// are parsed fully; special ones (http, file, ...) only as far as telling them apart.
std::optional<ParsedUrl> parse_url(std::string_view input);

} // namespace vorn_lib::deep_link
