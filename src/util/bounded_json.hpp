#pragma once

#include <cstddef>
#include <string_view>

#include "util/json.hpp"

namespace vorn {

// How deep arrays and objects may nest in JSON read from outside. No message of ours comes near it;
// the bound keeps the recursive copy, compare and dump of nlohmann-json within a small stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The index just past the closing quote of the string whose opening quote is at `open`, or npos when
// the text ends first. Escapes are skipped without being checked.
inline std::size_t json_string_end(std::string_view text, std::size_t open)
{
    for (std::size_t at = open + 1; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return std::string_view::npos;
}

// Whether brackets outside strings nest no deeper than `limit`. One pass that stops at the first level
// past the limit; the text need not be valid JSON.
inline bool json_depth_within(std::string_view text, std::size_t limit = kMaxJsonDepth)
{
    std::size_t depth = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        switch (text[at]) {
        case '"':
            at = json_string_end(text, at);
            if (at == std::string_view::npos)
                return true;
            --at;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

enum class JsonParse { Parsed, Invalid, TooDeep };

struct BoundedJson {
    JsonParse status = JsonParse::Invalid;
    // A discarded value unless parsed.
    json value = json(json::value_t::discarded);
};

// Parses one JSON text from outside: refused when it is not JSON (strict UTF-8, nothing after the value)
// or nests deeper than kMaxJsonDepth.
inline BoundedJson parse_bounded_json(std::string_view text)
{
    if (!json_depth_within(text))
        return { JsonParse::TooDeep };
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return { JsonParse::Invalid };
    return { JsonParse::Parsed, std::move(value) };
}

} // namespace vorn
