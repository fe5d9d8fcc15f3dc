#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How readers outside the web view (the media backend's source element) fetch a custom scheme's
// answers from the shell over a Unix socket. A reader sends one request line and waits for its answer
// before it sends the next:
//     METHOD SP URI [SP RANGE] LF
// The answer is an AnswerHead, then `headers_size` bytes of "Name: value\n" lines, then `body_size`
// bytes of body. Both ends run on the same machine, so the head is in native byte order.
// Header-only: the source element is built without the framework.
namespace framework::scheme_socket {

struct AnswerHead {
    uint32_t status;
    uint32_t headers_size;
    uint64_t body_size;
};

inline constexpr size_t max_request_line = 16 * 1024;
inline constexpr uint32_t max_headers_size = 64 * 1024;

// The environment variable that holds the socket path of a scheme: "asset" -> "VORN_ASSET_SOCKET".
inline std::string socket_variable(std::string_view scheme)
{
    std::string name = "VORN_";
    for (char c : scheme)
        if (c >= 'a' && c <= 'z')
            name += static_cast<char>(c - 'a' + 'A');
        else if (c == '-' || c == '.' || c == '+')
            name += '_';
        else
            name += c;
    return name + "_SOCKET";
}

// The value of a header in a block of "Name: value\n" lines, matched without regard to case.
inline std::optional<std::string_view> header_value(std::string_view block, std::string_view name)
{
    while (!block.empty()) {
        size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view {} : block.substr(end + 1);
        size_t colon = line.find(':');
        if (colon != name.size())
            continue;
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        bool same = true;
        for (size_t i = 0; i < colon && same; ++i)
            same = lower(line[i]) == lower(name[i]);
        if (!same)
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        return value;
    }
    return std::nullopt;
}

} // namespace framework::scheme_socket
