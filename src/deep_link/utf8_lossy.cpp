/*
 * Converts a byte string to valid UTF-8. Each well-formed sequence is copied unchanged, and each
 * maximal ill-formed prefix becomes one `replacement`. sequence_length judges the sequence at one
 * position and reports how far to skip when it fails. utf8_lossy then advances by whichever length
 * applies.
 */
#include "deep_link/utf8_lossy.hpp"

#include <cstdint>

namespace vorn_lib {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at bytes[i], or 0 with the count of bytes that
// form the maximal ill-formed prefix in `consumed`.
size_t sequence_length(std::string_view bytes, size_t i, size_t& consumed)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    uint8_t lead = byte(i);
    consumed = 1;
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    // Only the second byte has a narrower range. After E0 or F0 it excludes overlong forms, after
    // ED the surrogates, and after F4 values above the Unicode maximum.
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
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= bytes.size())
            return 0;
        uint8_t next = byte(i + k);
        uint8_t min = k == 1 ? low : 0x80;
        uint8_t max = k == 1 ? high : 0xBF;
        if (next < min || next > max)
            return 0;
        // Grows with each valid continuation byte, so a sequence cut off by the end counts as one
        // ill-formed unit. "E2 82" at the end yields consumed 2 and one replacement, while "E0 80"
        // yields two replacements.
        consumed = k + 1;
    }
    return length;
}

} // namespace

std::string utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t consumed = 0;
        size_t length = sequence_length(bytes, i, consumed);
        if (length == 0) {
            text += replacement;
            i += consumed;
            continue;
        }
        text.append(bytes.substr(i, length));
        i += length;
    }
    return text;
}

} // namespace vorn_lib
