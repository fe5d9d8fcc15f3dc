/*
 * Turns arbitrary bytes into valid UTF-8. lossy_utf8 walks the input and copies each well-formed
 * sequence whole; where valid_sequence_length finds none, it appends one replacement sequence and
 * skips what invalid_prefix_length says the broken sequence covers.
 */
#include "grants/path_text.hpp"

#include <cstdint>

namespace vorn_lib {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at i, or 0 when it is not one.
size_t valid_sequence_length(std::string_view bytes, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    uint8_t lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    // The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and code
    // points above U+10FFFF (F4), as UTF-8 requires; leads C0, C1 and F5 upward go to the else
    // branch.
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
    // Checked before any continuation byte is read, so a sequence cut off by the end never reads
    // past it.
    if (i + length > bytes.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

// How many bytes one maximal invalid prefix covers, so that each broken sequence becomes one U+FFFD.
size_t invalid_prefix_length(std::string_view bytes, size_t i)
{
    uint8_t lead = static_cast<uint8_t>(bytes[i]);
    size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead > 0xF4)
        return 1;
    size_t k = 1;
    // Example: a trailing E2 82 gives expected 3; the loop accepts 82, stops at the end with k =
    // 2, and both bytes become one replacement. With E0 80, the 80 fails the E0 rule, k stays 1,
    // and 80 is replaced on its own next.
    while (k < expected && i + k < bytes.size()) {
        uint8_t next = static_cast<uint8_t>(bytes[i + k]);
        if (next < 0x80 || next > 0xBF)
            break;
        if (k == 1 && ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
                       (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F)))
            break;
        ++k;
    }
    return k;
}

} // namespace

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    // Only a hint: each replacement is three bytes, so the output can outgrow the input.
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t length = valid_sequence_length(bytes, i);
        if (length > 0) {
            text.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        text.append(replacement);
        i += invalid_prefix_length(bytes, i);
    }
    return text;
}

} // namespace vorn_lib
