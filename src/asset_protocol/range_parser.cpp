/*
 * Parses an HTTP Range header into inclusive byte ranges clamped to a file size. The header is
 * trimmed, must open with a case-insensitive "bytes=", and is split at commas. Each piece goes
 * through parse_spec. One unusable piece, or more than max_range_specs pieces, makes the whole
 * header unsatisfiable.
 */
#include "asset_protocol/range_parser.hpp"

#include <algorithm>

#include "asset_protocol/constants.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

    std::string_view trim(std::string_view text)
    {
        while (!text.empty() && is_space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_space(text.back()))
            text.remove_suffix(1);
        return text;
    }

    bool starts_with_bytes_unit(std::string_view text)
    {
        constexpr std::string_view unit = "bytes=";
        if (text.size() < unit.size())
            return false;
        for (size_t i = 0; i < unit.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != unit[i])
                return false;
        }
        return true;
    }

    // Decimal digits after an optional single "+", fitting in 64 bits.
    std::optional<uint64_t> parse_number(std::string_view text)
    {
        if (text.starts_with('+'))
            text.remove_prefix(1);
        if (text.empty())
            return std::nullopt;
        uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return std::nullopt;
            uint64_t digit = static_cast<uint64_t>(c - '0');
            // Checked before multiplying: with digit 6, a value of 1844674407370955161 exceeds
            // (UINT64_MAX - 6) / 10, so nullopt is returned instead of wrapping.
            if (value > (UINT64_MAX - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        return value;
    }

    std::optional<ByteRange> parse_spec(std::string_view spec, uint64_t size)
    {
        spec = trim(spec);
        size_t dash = spec.find('-');
        if (dash == std::string_view::npos)
            return std::nullopt;
        std::string_view first = trim(spec.substr(0, dash));
        std::string_view last = trim(spec.substr(dash + 1));

        // The suffix form "-N" takes the last N bytes: with size 1000, "-500" gives 500-999 and
        // "-2000" gives 0-999; "-0" is refused.
        if (first.empty()) {
            auto suffix = parse_number(last);
            if (!suffix || *suffix == 0)
                return std::nullopt;
            uint64_t start = *suffix > size ? 0 : size - *suffix;
            return ByteRange { start, size - 1 };
        }
        auto start = parse_number(first);
        // A start at or beyond the size is unsatisfiable, so with size 1000, "1000-" fails while
        // "999-" gives 999-999.
        if (!start || *start >= size)
            return std::nullopt;
        if (last.empty())
            return ByteRange { *start, size - 1 };
        auto end = parse_number(last);
        if (!end || *end < *start)
            return std::nullopt;
        // An end past the file is clamped: "500-5000" with size 1000 gives 500-999.
        return ByteRange { *start, std::min(*end, size - 1) };
    }

} // namespace

std::optional<std::vector<ByteRange>> parse_asset_ranges(std::string_view text, uint64_t size)
{
    // An empty file has no satisfiable range.
    if (size == 0)
        return std::nullopt;
    text = trim(text);
    if (!starts_with_bytes_unit(text))
        return std::nullopt;
    text.remove_prefix(6);

    std::vector<ByteRange> ranges;
    while (true) {
        // Checked before each piece, so exactly max_range_specs pieces pass and one more fails.
        if (ranges.size() == max_range_specs)
            return std::nullopt;
        size_t comma = text.find(',');
        // A trailing comma leaves an empty piece, which has no dash and fails.
        auto range = parse_spec(text.substr(0, comma), size);
        if (!range)
            return std::nullopt;
        ranges.push_back(*range);
        if (comma == std::string_view::npos)
            return ranges;
        text.remove_prefix(comma + 1);
    }
}

} // namespace vorn_lib::asset_protocol
