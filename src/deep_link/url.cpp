/*
 * Parses URL text into a scheme, host, query and serialized form. Input is first stripped of
 * surrounding controls and of inner tabs and newlines, then the scheme is checked and lowercased.
 * Special schemes such as http get only a check that a host is present and keep the cleaned text
 * as their serialization; other schemes are split into fragment, query, optional authority and
 * path, each percent-encoded with its own set and rebuilt into the serialized string.
 */
#include "deep_link/url.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace vorn_lib::deep_link {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only these six scheme names take the short path through parse_special; vorn and every other
// scheme are parsed in full.
bool is_special(std::string_view scheme)
{
    static constexpr std::array<std::string_view, 6> special { "ftp", "file", "http", "https", "ws", "wss" };
    for (auto name : special)
        if (scheme == name)
            return true;
    return false;
}

enum class EncodeSet { C0Control, Fragment, Query, Path, Userinfo };

bool in_set(uint8_t c, EncodeSet set)
{
    // Bytes outside printable ASCII, every byte of a multi-byte UTF-8 sequence included, are
    // encoded in every set.
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{'
            || c == '}';
    case EncodeSet::Userinfo:
        // Extends the path set; the range from '[' to '^' covers '[', '\\', ']' and '^'.
        return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@'
            || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

std::string percent_encode(std::string_view text, EncodeSet set)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<uint8_t>(ch);
        if (!in_set(c, set)) {
            out += ch;
            continue;
        }
        out += '%';
        // High and low nibbles each map to an uppercase hex digit: a space (0x20) becomes %20 and
        // byte 0xC3 becomes %C3.
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    return out;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view input)
{
    size_t begin = 0, end = input.size();
    // Any byte at or below 0x20 is trimmed from both ends before inner tabs and newlines are
    // dropped, so " vorn:x\n" becomes "vorn:x".
    while (begin < end && static_cast<uint8_t>(input[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<uint8_t>(input[end - 1]) <= 0x20)
        --end;
    std::string text;
    for (char c : input.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;
    return text;
}

bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = to_lower(c);
    return out;
}

bool is_single_dot(std::string_view segment)
{
    // Matched case-insensitively, so "%2E" is a single dot segment too.
    return segment == "." || lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment)
{
    auto l = lower(segment);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Path segments of a hierarchical path (the text after its leading "/"), with dot segments applied.
std::vector<std::string> parse_path_segments(std::string_view text)
{
    std::vector<std::string> path;
    size_t start = 0;
    while (true) {
        size_t slash = text.find('/', start);
        bool last = slash == std::string_view::npos;
        std::string_view segment = text.substr(start, last ? std::string_view::npos : slash - start);
        // A ".." drops the previous segment but never goes above the root; as the last segment it
        // adds an empty one so a trailing slash remains: "a/b/.." gives "a" and "".
        if (is_double_dot(segment)) {
            if (!path.empty())
                path.pop_back();
            if (last)
                path.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last)
                path.emplace_back();
        } else {
            // Ordinary segments, empty ones included, are kept in order after path-set encoding.
            path.push_back(percent_encode(segment, EncodeSet::Path));
        }
        if (last)
            break;
        start = slash + 1;
    }
    return path;
}

struct Authority {
    std::string userinfo; // serialised "user[:pass]@" or empty
    std::string host;
    std::string port; // serialised ":port" or empty
};

std::optional<std::string> parse_opaque_host(std::string_view text)
{
    // A bracketed host may hold only hex digits, colons and dots between the brackets and is
    // lowercased; its address form is not checked further.
    if (!text.empty() && text.front() == '[') {
        if (text.size() < 2 || text.back() != ']')
            return std::nullopt;
        for (char c : text.substr(1, text.size() - 2))
            if (!(is_digit(c) || c == ':' || c == '.' || (to_lower(c) >= 'a' && to_lower(c) <= 'f')))
                return std::nullopt;
        return lower(text);
    }
    for (char c : text)
        if (is_forbidden_host_code_point(c))
            return std::nullopt;
    return percent_encode(text, EncodeSet::C0Control);
}

std::optional<Authority> parse_authority(std::string_view text)
{
    Authority authority;
    std::string_view host_port = text;
    // The last '@' splits userinfo from host, so an '@' inside a password stays in the userinfo
    // and is percent-encoded there.
    size_t at = text.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = text.substr(0, at);
        host_port = text.substr(at + 1);
        if (host_port.empty())
            return std::nullopt;
        size_t colon = userinfo.find(':');
        std::string username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        std::string password
            = colon == std::string_view::npos ? "" : percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        // An empty user and password serialize nothing: "//@h" serializes as "//h".
        if (!username.empty() || !password.empty())
            authority.userinfo = username + (password.empty() ? "" : ":" + password) + "@";
    }
    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // A colon inside square brackets belongs to the host, not to the port.
    for (size_t i = 0; i < host_port.size(); ++i) {
        if (host_port[i] == '[')
            in_brackets = true;
        else if (host_port[i] == ']')
            in_brackets = false;
        else if (host_port[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host_text = host_port.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host_text.empty())
            return std::nullopt;
        std::string_view port_text = host_port.substr(colon + 1);
        uint32_t port = 0;
        for (char c : port_text) {
            if (!is_digit(c))
                return std::nullopt;
            // Checked after each digit so the value stays within 65535; "080" serializes as ":80",
            // and an empty port after a colon is dropped.
            port = port * 10 + static_cast<uint32_t>(c - '0');
            if (port > 65535)
                return std::nullopt;
        }
        if (!port_text.empty())
            authority.port = ":" + std::to_string(port);
    }
    if (host_text.empty() && !authority.userinfo.empty())
        return std::nullopt;
    auto host = parse_opaque_host(host_text);
    if (!host)
        return std::nullopt;
    authority.host = std::move(*host);
    return authority;
}

std::optional<ParsedUrl> parse_special(std::string scheme, std::string_view rest, std::string cleaned)
{
    if (scheme != "file") {
        size_t begin = rest.find_first_not_of("/\\");
        if (begin == std::string_view::npos)
            return std::nullopt;
        size_t end = rest.find_first_of("/\\?#", begin);
        if (end == begin)
            return std::nullopt;
    }
    ParsedUrl url;
    url.scheme = std::move(scheme);
    // The serialization is the cleaned input as given, scheme case included, not a rebuilt form.
    url.serialized = std::move(cleaned);
    return url;
}

} // namespace

std::optional<ParsedUrl> parse_url(std::string_view input)
{
    std::string text = clean_input(input);
    // A scheme must start with a letter and end at the first colon, with only letters, digits,
    // '+', '-' and '.' in between.
    if (text.empty() || !is_alpha(text.front()))
        return std::nullopt;
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'))
            return std::nullopt;
    }
    std::string scheme = lower(std::string_view(text).substr(0, colon));
    std::string_view rest = std::string_view(text).substr(colon + 1);
    if (is_special(scheme))
        return parse_special(std::move(scheme), rest, text);

    ParsedUrl url;
    url.scheme = scheme;

    std::optional<std::string> fragment;
    // The fragment is cut off before the query is searched for, so a '?' after '#' stays in the
    // fragment.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    if (size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1), EncodeSet::Query);
        rest = rest.substr(0, question);
    }

    std::string serialized = scheme + ":";
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        auto authority = parse_authority(rest.substr(0, slash));
        if (!authority)
            return std::nullopt;
        // host is set only for URLs with an authority; deep_link_payload compares it with
        // "import".
        url.host = authority->host;
        serialized += "//" + authority->userinfo + authority->host + authority->port;
        if (slash != std::string_view::npos)
            for (const auto& segment : parse_path_segments(rest.substr(slash + 1)))
                serialized += "/" + segment;
    } else if (rest.starts_with("/")) {
        auto path = parse_path_segments(rest.substr(1));
        // A path starting with an empty segment must not read as an authority.
        if (path.size() > 1 && path.front().empty())
            serialized += "/.";
        for (const auto& segment : path)
            serialized += "/" + segment;
    } else {
        // Without a leading slash the rest is an opaque path, kept as it is apart from the
        // encoding of controls and non-ASCII bytes.
        serialized += percent_encode(rest, EncodeSet::C0Control);
    }
    if (url.query)
        serialized += "?" + *url.query;
    if (fragment)
        serialized += "#" + *fragment;
    url.serialized = std::move(serialized);
    return url;
}

} // namespace vorn_lib::deep_link
