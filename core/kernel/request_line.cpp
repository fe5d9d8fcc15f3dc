#include "kernel/request_line.hpp"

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
        return at;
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

struct RequestHead {
    bool has_method = false;
    json id;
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
                json id = json::parse(line.substr(at, end - at), nullptr, false);
                if (!id.is_discarded())
                    head.id = std::move(id);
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
    if (parsed.status != vorn::JsonParse::Parsed) {
        // Only a line that names a method is answered: one without may be a late secret answer, and an
        // error answer under its id could reach a call of the shell that uses the same number.
        RequestHead head = read_request_head(text);
        request.kind = head.has_method ? RequestLineKind::Refused : RequestLineKind::Other;
        request.id = std::move(head.id);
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

} // namespace vorn_core
