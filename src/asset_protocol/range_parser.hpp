#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn_lib::asset_protocol {

// An inclusive byte range with start <= end <= size - 1.
struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;

    bool operator==(const ByteRange&) const = default;
};

// Parses a Range header against a file of the given size. The ranges keep the order given
// (overlapping, repeated and descending ones included); nullopt means not satisfiable.
std::optional<std::vector<ByteRange>> parse_asset_ranges(std::string_view text, uint64_t size);

} // namespace vorn_lib::asset_protocol
