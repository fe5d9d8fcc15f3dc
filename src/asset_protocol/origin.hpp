#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_lib::asset_protocol {

// The origins the application's own pages are served under: the framework's page scheme first (also
// the default), then the http and https forms of the same origin as other platforms spell them.
inline constexpr std::array<std::string_view, 3> page_origins {
    "app://localhost",
    "http://app.localhost",
    "https://app.localhost",
};

// Visible ASCII (0x20 to 0x7E) and horizontal tab only.
bool is_visible_header_text(std::string_view value);

// The Origin header echoed when it is exactly one of the page origins, else the first of them.
std::string choose_origin(const std::optional<std::string>& origin_header);

// The Range header as the file answer reads it: absent when it carries any other byte.
std::optional<std::string> usable_range(std::optional<std::string> range_header);

} // namespace vorn_lib::asset_protocol
