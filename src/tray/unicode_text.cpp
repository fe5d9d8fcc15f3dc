/*
 * Trims Unicode white space from both ends of UTF-8 text and cuts text to a number of scalar
 * values, returning views into the input. Both functions walk the bytes using sequence_length,
 * which takes a sequence's length from its lead byte. The trim also decodes each step with
 * decode_at and tests the result with is_white_space.
 */
#include "tray/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vorn_lib::tray {

namespace {

bool is_white_space(char32_t c)
{
    static constexpr std::array<char32_t, 17> singles { 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F,
        0x3000, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0 };
    if (c >= 0x2000 && c <= 0x200A)
        return true;
    // The zero entries only fill out the array; the c != 0 test keeps a NUL from matching them.
    return c != 0 && std::find(singles.begin(), singles.end(), c) != singles.end();
}

// A byte that is neither ASCII nor a valid lead, such as a stray continuation byte, counts as
// length 1, so every walk advances.
size_t sequence_length(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

char32_t decode_at(std::string_view text, size_t i, size_t length)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
    switch (length) {
    case 2:
        return char32_t((byte(0) & 0x1F) << 6 | (byte(1) & 0x3F));
    case 3:
        return char32_t((byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
    case 4:
        return char32_t((byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F));
    default:
        return byte(0);
    }
}

// Start of the scalar value that ends just before `end`.
size_t previous_start(std::string_view text, size_t end)
{
    size_t i = end - 1;
    // Steps back over at most three continuation bytes, so a scalar value spans at most four
    // bytes; it also stops at index 0.
    while (i > 0 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80 && end - i < 4)
        --i;
    return i;
}

} // namespace

std::string_view trim_unicode_white_space(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        // Clamped to the bytes left, so a sequence cut short at the end is never read past.
        size_t length = std::min(sequence_length(static_cast<uint8_t>(text[begin])), text.size() - begin);
        if (!is_white_space(decode_at(text, begin, length)))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = previous_start(text, end);
        if (!is_white_space(decode_at(text, start, end - start)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_scalar_values(std::string_view text, size_t count)
{
    size_t i = 0;
    // Same clamping; count 2 on "héllo" takes 'h' and the two bytes of 'é', giving 3 bytes.
    for (size_t n = 0; n < count && i < text.size(); ++n)
        i += std::min(sequence_length(static_cast<uint8_t>(text[i])), text.size() - i);
    return text.substr(0, i);
}

} // namespace vorn_lib::tray
