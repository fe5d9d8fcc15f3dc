/*
 * Tests parse_asset_ranges, which turns a Range header and a file size into inclusive byte ranges,
 * or into nothing when the header cannot be satisfied. The accepted forms, the refused forms and
 * the 32-spec limit are each checked against exact results.
 */
#include <gtest/gtest.h>

#include "asset_protocol/range_parser.hpp"

using namespace vorn_lib::asset_protocol;

namespace {

// Builds "bytes=0-0,1-1,…" with count one-byte specs, to test the spec limit.
std::string spec_list(int count)
{
    std::string text = "bytes=";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
    return text;
}

} // namespace

TEST(ParseAssetRanges, AcceptsTheForms)
{
    struct Case {
        std::string text;
        uint64_t size;
        std::vector<ByteRange> ranges;
    };
    // The unit name ignores case, and surrounding and inner whitespace is trimmed. One plus sign
    // is allowed before a number. Ends and suffixes are clamped to the size, even at the largest
    // 64-bit value. Duplicates and the order of specs are kept.
    const Case cases[] = {
        { "bytes=0-99", 1000, { { 0, 99 } } },
        { "BYTES=0-99", 1000, { { 0, 99 } } },
        { "Bytes=0-99", 1000, { { 0, 99 } } },
        { "  bytes=0-99\t", 1000, { { 0, 99 } } },
        { "bytes=0-", 5242880, { { 0, 5242879 } } },
        { "bytes=-500", 100, { { 0, 99 } } },
        { "bytes=-100", 100, { { 0, 99 } } },
        { "bytes=-1", 100, { { 99, 99 } } },
        { "bytes=50-1000", 100, { { 50, 99 } } },
        { "bytes=+5-9", 100, { { 5, 9 } } },
        { "bytes=5-+9", 100, { { 5, 9 } } },
        { "bytes=-+5", 100, { { 95, 99 } } },
        { "bytes= 1 - 2 , 3-4", 100, { { 1, 2 }, { 3, 4 } } },
        { "bytes=0-0,0-0", 100, { { 0, 0 }, { 0, 0 } } },
        { "bytes=9-9,0-1", 100, { { 9, 9 }, { 0, 1 } } },
        { "bytes=0-18446744073709551615", 100, { { 0, 99 } } },
        { "bytes=-18446744073709551615", 100, { { 0, 99 } } },
    };
    for (const auto& c : cases) {
        auto ranges = parse_asset_ranges(c.text, c.size);
        ASSERT_TRUE(ranges.has_value()) << c.text;
        EXPECT_EQ(*ranges, c.ranges) << c.text;
    }
}

TEST(ParseAssetRanges, RefusesWhatIsNotSatisfiable)
{
    struct Case {
        std::string text;
        uint64_t size;
    };
    // Refused when the size is zero, when any spec is empty, reversed, malformed or starts at or
    // past the end, or when a number overflows 64 bits. A single bad spec refuses the whole list.
    const Case cases[] = {
        { "bytes=0-0", 0 },
        { "", 100 },
        { "bytes", 100 },
        { "bytes=", 100 },
        { "items=0-9", 100 },
        { "bytes 0-9", 100 },
        { "bytes=5-2", 100 },
        { "bytes=-0", 100 },
        { "bytes=0-1,", 100 },
        { "bytes=,0-1", 100 },
        { "bytes=x-9", 100 },
        { "bytes=0-x", 100 },
        { "bytes=100-", 100 },
        { "bytes=100-200", 100 },
        { "bytes=5", 100 },
        { "bytes=-", 100 },
        { "bytes=++5-9", 100 },
        { "bytes=-5-9", 100 },
        { "bytes=0x1-2", 100 },
        { "bytes=18446744073709551616-", 100 },
        { "bytes=0-18446744073709551616", 100 },
        { "bytes=0-1,5-2", 100 },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parse_asset_ranges(c.text, c.size).has_value()) << c.text;
}

// 32 specs parse, while 33 refuse the whole header.
TEST(ParseAssetRanges, ServesThirtyTwoSpecsButNotThirtyThree)
{
    auto ranges = parse_asset_ranges(spec_list(32), 100);
    ASSERT_TRUE(ranges.has_value());
    EXPECT_EQ(ranges->size(), 32u);
    EXPECT_FALSE(parse_asset_ranges(spec_list(33), 100).has_value());
}
