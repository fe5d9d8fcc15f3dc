#pragma once

#include <string>
#include <string_view>

namespace vorn {

// Bytes as UTF-8 text: every maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts the bytes (no overlongs, no surrogates,
// nothing above U+10FFFF), or 0 when none does.
size_t utf8_sequence_length(std::string_view bytes);

// Whether all of the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The value of one hexadecimal digit, or -1.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace vorn
