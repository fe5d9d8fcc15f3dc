/*
 * UTF-8 is decoded one sequence at a time by a single classifier that all three public functions
 * share. It returns a positive length for a well-formed sequence, or the negated length of the
 * invalid prefix to skip. Validation stops at the first negative result. The lossy conversion
 * copies each valid sequence and puts one replacement character in place of each invalid prefix,
 * so one bad run never grows into several replacements.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace vorn {
namespace {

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
    // The narrowed second-byte ranges carry the header's rules: after E0 at least A0 and after F0
    // at least 90 (no overlongs), after ED at most 9F (no surrogates), after F4 at most 8F
    // (nothing above U+10FFFF).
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
        // Continuation bytes, C0, C1 and F5 and above start no sequence, so one byte is replaced.
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        // A sequence cut off by the end of the input is an invalid prefix of the bytes seen. For
        // example, E2 82 at the end gives -2 and one replacement.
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

size_t utf8_sequence_length(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    int length = utf8_sequence(bytes);
    return length > 0 ? static_cast<size_t>(length) : 0;
}

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        int length = utf8_sequence(bytes);
        if (length <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(length));
    }
    return true;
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

} // namespace vorn
