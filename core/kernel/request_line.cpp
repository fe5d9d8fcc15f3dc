#include "kernel/request_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "util/bounded_json.hpp"

namespace vorn_core {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view line)
{
    while (!line.empty() && is_blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back()))
        line.remove_suffix(1);
    return line;
}

std::size_t skip_blanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at;
}

// The end of the value that starts at `at`, or npos when the text ends inside it. Arrays and objects are
// skipped by counting brackets outside strings.
std::size_t value_end(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return npos;
    if (text[at] == '"')
        return vorn::json_string_end(text, at);
    if (text[at] != '{' && text[at] != '[') {
        while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !is_blank(text[at]))
            ++at;
        // A value that runs to the end of the text may have been cut off.
        return at < text.size() ? at : npos;
    }
    std::size_t depth = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            at = vorn::json_string_end(text, at);
            if (at == npos)
                return npos;
            --at;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return npos;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the text is one JSON number whose value lies past the range of a double. nlohmann-json refuses
// such a number, and with it the whole line; as a value it is only ever a wrong parameter.
bool is_overflowing_number(std::string_view token)
{
    std::size_t at = token.starts_with('-') ? 1 : 0;
    std::size_t digits = at;
    while (at < token.size() && is_digit(token[at]))
        ++at;
    if (at == digits || (token[digits] == '0' && at > digits + 1))
        return false;
    if (at < token.size() && token[at] == '.') {
        std::size_t fraction = ++at;
        while (at < token.size() && is_digit(token[at]))
            ++at;
        if (at == fraction)
            return false;
    }
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        if (++at < token.size() && (token[at] == '+' || token[at] == '-'))
            ++at;
        std::size_t exponent = at;
        while (at < token.size() && is_digit(token[at]))
            ++at;
        if (at == exponent)
            return false;
    }
    if (at != token.size())
        return false;
    return std::isinf(std::strtod(std::string(token).c_str(), nullptr));
}

// The line with every number past the range of a double written as a string instead, so that the
// request parses and its schema refuses the value; nothing when the line has none.
std::optional<std::string> quote_overflowing_numbers(std::string_view line)
{
    std::optional<std::string> mended;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < line.size();) {
        char c = line[at];
        if (c == '"') {
            at = vorn::json_string_end(line, at);
            if (at == npos)
                break;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++at;
            continue;
        }
        std::size_t end = std::min(value_end(line, at), line.size());
        if (is_overflowing_number(line.substr(at, end - at))) {
            if (!mended)
                mended.emplace();
            mended->append(line.substr(copied, at - copied)).append(1, '"').append(line.substr(at, end - at)).append(1, '"');
            copied = end;
        }
        at = end;
    }
    if (mended)
        mended->append(line.substr(copied));
    return mended;
}

struct RequestHead {
    bool has_method = false;
    json id;
    std::string raw_id;
};

// What can be read safely from a line that did not parse: whether its top-level object names a method,
// and its "id" when that is a plain value that parses on its own. One pass over the top-level members
// that never parses a nested value, so a line of any depth or with broken strings is read without recursion.
RequestHead read_request_head(std::string_view line)
{
    RequestHead head;
    if (line.empty() || line[0] != '{')
        return head;
    bool have_id = false;
    for (std::size_t at = skip_blanks(line, 1); at < line.size() && line[at] == '"';) {
        std::size_t key_end = vorn::json_string_end(line, at);
        if (key_end == npos)
            break;
        std::string_view key = line.substr(at + 1, key_end - at - 2);
        at = skip_blanks(line, key_end);
        if (at >= line.size() || line[at] != ':')
            break;
        at = skip_blanks(line, at + 1);
        std::size_t end = value_end(line, at);
        if (key == "method")
            head.has_method = true;
        if (key == "id" && !have_id && end != npos) {
            have_id = true;
            if (line[at] != '{' && line[at] != '[') {
                std::string_view text = line.substr(at, end - at);
                json id = json::parse(text, nullptr, false);
                if (!id.is_discarded())
                    head.id = std::move(id);
                else if (is_overflowing_number(text))
                    head.raw_id = text;
            }
        }
        if (end == npos)
            break;
        at = skip_blanks(line, end);
        if (at >= line.size() || line[at] != ',')
            break;
        at = skip_blanks(line, at + 1);
    }
    return head;
}

CoreError unreadable_error(vorn::JsonParse status)
{
    if (status == vorn::JsonParse::TooDeep)
        return { "parse_error", "请求的 JSON 嵌套超过 " + std::to_string(vorn::kMaxJsonDepth) + " 层", nullptr };
    return { "parse_error", "请求不是合法的 JSON", nullptr };
}

} // namespace

RequestLine read_request_line(std::string_view line)
{
    RequestLine request;
    std::string_view text = trimmed(line);
    if (text.empty())
        return request;
    vorn::BoundedJson parsed = vorn::parse_bounded_json(text);
    std::string raw_id;
    if (parsed.status == vorn::JsonParse::Invalid) {
        if (auto mended = quote_overflowing_numbers(text)) {
            parsed = vorn::parse_bounded_json(*mended);
            raw_id = read_request_head(text).raw_id;
        }
    }
    if (parsed.status != vorn::JsonParse::Parsed) {
        // Only a line that names a method is answered: one without may be a late secret answer, and an
        // error answer under its id could reach a call of the shell that uses the same number.
        RequestHead head = read_request_head(text);
        request.kind = head.has_method ? RequestLineKind::Refused : RequestLineKind::Other;
        request.id = std::move(head.id);
        request.raw_id = std::move(head.raw_id);
        request.error = unreadable_error(parsed.status);
        request.message = std::move(parsed.value);
        return request;
    }
    json& message = parsed.value;
    auto method = message.is_object() ? message.find("method") : message.end();
    if (!message.is_object() || method == message.end()) {
        request.kind = RequestLineKind::Other;
        request.message = std::move(message);
        return request;
    }
    if (auto id = message.find("id"); id != message.end())
        request.id = std::move(*id);
    request.raw_id = std::move(raw_id);
    if (!method->is_string()) {
        request.kind = RequestLineKind::Refused;
        request.error = { "invalid_request", "请求的 method 应为文本", nullptr };
        return request;
    }
    request.kind = RequestLineKind::Request;
    request.method = method->get<std::string>();
    if (auto params = message.find("params"); params != message.end())
        request.params = std::move(*params);
    return request;
}

RequestLine read_overlong_request_line(std::string_view head)
{
    RequestLine request;
    RequestHead read = read_request_head(trimmed(head));
    request.kind = read.has_method ? RequestLineKind::Refused : RequestLineKind::Other;
    request.id = std::move(read.id);
    request.raw_id = std::move(read.raw_id);
    request.error = { "invalid_request", "请求太长了：一行最多 " + std::to_string(k_max_request_line >> 20) + " MB", nullptr };
    request.message = json(json::value_t::discarded);
    return request;
}

} // namespace vorn_core
