#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn_lib::asset_protocol {

// The content type for the extension of the path's last component (ASCII case ignored), or none.
std::optional<std::string_view> asset_mime_for_extension(std::string_view path);

// The content type from the first 16 bytes of the file; a file of size 0 is not read.
std::string_view sniff_asset_mime(int fd, uint64_t size);

// The extension's type, else the sniffed one.
std::string_view asset_content_type(int fd, uint64_t size, std::string_view path);

} // namespace vorn_lib::asset_protocol
