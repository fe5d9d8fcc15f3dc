#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn_lib::asset_protocol {

inline constexpr std::string_view log_target = "vorn_lib::asset_protocol";

// A whole-file answer holds at most this much; larger files are read with Range.
inline constexpr uint64_t whole_file_limit = 67'108'864;
// Every served range is cut to this many bytes, so no answer holds more than a bounded amount.
inline constexpr uint64_t part_cap = 1'048'576;
inline constexpr size_t max_range_specs = 32;
inline constexpr size_t sniff_window = 16;
inline constexpr std::string_view multipart_boundary = "vorn_asset_byteranges_boundary_7f9a3c";

inline constexpr std::string_view expose_headers = "Content-Range, Content-Length, Accept-Ranges";

} // namespace vorn_lib::asset_protocol
