#include "core/text.hpp"

#include <cstdint>

namespace vorn_lib::core {
namespace {

// Decodes the scalar value starting at i of valid UTF-8 and returns its length in bytes.
size_t decode(std::string_view text, size_t i, uint32_t& scalar)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
    uint8_t lead = byte(0);
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    }
    if (lead < 0xE0) {
        scalar = ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        return 2;
    }
    if (lead < 0xF0) {
        scalar = ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        return 3;
    }
    scalar = ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    return 4;
}

bool is_white_space(uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        auto b0 = static_cast<uint8_t>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint8_t low = 0x80, high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0)
                low = 0xA0;
            if (b0 == 0xED)
                high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0)
                low = 0x90;
            if (b0 == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length)
            return false;
        auto b1 = static_cast<uint8_t>(bytes[i + 1]);
        if (b1 < low || b1 > high)
            return false;
        for (size_t k = 2; k < length; ++k) {
            if (!is_continuation(static_cast<uint8_t>(bytes[i + k])))
                return false;
        }
        i += length;
    }
    return true;
}

std::string_view trim_whitespace(std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        uint32_t c;
        size_t length = decode(text, start, c);
        if (!is_white_space(c))
            break;
        start += length;
    }
    size_t end = text.size();
    while (end > start) {
        size_t begin = end - 1;
        while (begin > start && is_continuation(static_cast<uint8_t>(text[begin])))
            --begin;
        uint32_t c;
        decode(text, begin, c);
        if (!is_white_space(c))
            break;
        end = begin;
    }
    return text.substr(start, end - start);
}

size_t count_chars(std::string_view text)
{
    size_t count = 0;
    for (char c : text) {
        if (!is_continuation(static_cast<uint8_t>(c)))
            ++count;
    }
    return count;
}

std::string_view first_chars(std::string_view text, size_t n)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<uint8_t>(text[i])))
            continue;
        if (seen == n)
            return text.substr(0, i);
        ++seen;
    }
    return text;
}

} // namespace vorn_lib::core
