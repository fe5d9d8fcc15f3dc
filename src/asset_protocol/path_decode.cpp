#include "asset_protocol/path_decode.hpp"

#include <cstdint>

namespace vorn_lib::asset_protocol {
namespace {

    int hex_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    constexpr std::string_view replacement = "\xEF\xBF\xBD";

    // Length of the valid UTF-8 sequence at the start of bytes, or of the maximal invalid prefix
    // (negated) that one replacement character stands for.
    int utf8_sequence(std::string_view bytes)
    {
        auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
        uint8_t lead = byte(0);
        if (lead < 0x80)
            return 1;
        int length = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return -1;
        }
        for (int i = 1; i < length; ++i) {
            if (static_cast<size_t>(i) >= bytes.size())
                return -i;
            uint8_t c = byte(i);
            uint8_t min = i == 1 ? low : 0x80;
            uint8_t max = i == 1 ? high : 0xBF;
            if (c < min || c > max)
                return -i;
        }
        return length;
    }

} // namespace

std::string url_path_of(std::string_view uri)
{
    size_t end = uri.find_first_of("?#");
    if (end != std::string_view::npos)
        uri = uri.substr(0, end);
    size_t colon = uri.find(':');
    if (colon != std::string_view::npos && uri.find('/') > colon)
        uri.remove_prefix(colon + 1);
    if (uri.starts_with("//")) {
        uri.remove_prefix(2);
        size_t slash = uri.find('/');
        uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
    }
    if (uri.empty())
        return "/";
    return std::string(uri);
}

std::string decode_asset_path(std::string_view url_path)
{
    if (url_path.starts_with('/'))
        url_path.remove_prefix(1);
    std::string bytes;
    bytes.reserve(url_path.size());
    for (size_t i = 0; i < url_path.size(); ++i) {
        if (url_path[i] == '%' && i + 2 < url_path.size()) {
            int high = hex_value(url_path[i + 1]);
            int low = hex_value(url_path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(url_path[i]);
    }
    return utf8_lossy(bytes);
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        int length = utf8_sequence(bytes);
        if (length > 0) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        } else {
            text.append(replacement);
            bytes.remove_prefix(-length);
        }
    }
    return text;
}

bool has_parent_component(std::string_view path)
{
    while (true) {
        size_t slash = path.find('/');
        if (path.substr(0, slash) == "..")
            return true;
        if (slash == std::string_view::npos)
            return false;
        path.remove_prefix(slash + 1);
    }
}

} // namespace vorn_lib::asset_protocol
