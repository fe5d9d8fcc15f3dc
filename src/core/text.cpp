/*
 * Trims Unicode white space from both ends of UTF-8 text and counts or cuts text by scalar values,
 * always returning views into the input. Each function tells lead bytes from continuation bytes by
 * their top two bits, so valid UTF-8 is assumed throughout.
 */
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
    // The lead byte picks the length: 0xC3 0xA9 takes this branch and gives (0x03 << 6) | 0x29 =
    // 0xE9.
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
    // Steps back over continuation bytes to the lead byte of the last scalar value; stopping at
    // start keeps this scan out of what the front trim already removed.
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
        // Cuts just before the lead byte of scalar value n + 1, so n = 0 gives an empty view and
        // text with n or fewer values comes back whole.
        if (seen == n)
            return text.substr(0, i);
        ++seen;
    }
    return text;
}

} // namespace vorn_lib::core
