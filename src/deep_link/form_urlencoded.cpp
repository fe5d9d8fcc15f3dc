/*
 * Splits a query string into decoded name and value pairs: each piece between ampersands is split
 * at its first equals sign, and both halves go through the same decoding of plus signs and percent
 * escapes before bytes that are not UTF-8 are replaced.
 */
#include "deep_link/form_urlencoded.hpp"

#include "util/utf8.hpp"

namespace vorn_lib::deep_link {

namespace {

// A "%" not followed by two hex digits stays as it is.
std::string decode_component(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
            continue;
        }
        // An escape needs both following bytes in range, so "%4" at the end stays literal while
        // "%41" becomes "A".
        int high = i + 2 < text.size() ? vorn::hex_digit_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? vorn::hex_digit_value(text[i + 2]) : -1;
        if (c == '%' && high >= 0 && low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        bytes += c;
    }
    return vorn::utf8_lossy(bytes);
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // The loop ends after the piece with no ampersand; "a=1&&b" yields two pairs, the empty middle
    // piece skipped and "b" getting an empty value.
    while (start <= input.size()) {
        size_t amp = input.find('&', start);
        std::string_view piece = input.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            size_t eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode_component(name), decode_component(value));
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return pairs;
}

} // namespace vorn_lib::deep_link
