#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace vorn_lib::asset_protocol {

// Reads from offset 0 to end of file, at most whole_file_limit + 1 bytes (so a file that grew past
// the limit is noticed). size_hint is the size from the metadata; the buffer is reserved at it.
// The error side is the system error number.
tl::expected<std::string, int> read_asset_file(int fd, uint64_t size_hint);

// Appends up to length bytes read at start to out, fewer when the file ends first; retries reads
// interrupted by a signal. Returns the number of bytes appended or the system error number (out is
// then left as it was).
tl::expected<uint64_t, int> read_asset_range(int fd, uint64_t start, uint64_t length, std::string& out);

} // namespace vorn_lib::asset_protocol
