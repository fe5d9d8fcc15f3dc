/*
 * Screens header text to visible ASCII and tab, picks the allowed page origin to echo back, and
 * drops a Range header that carries any other byte.
 */
#include "asset_protocol/origin.hpp"

namespace vorn_lib::asset_protocol {

bool is_visible_header_text(std::string_view value)
{
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

std::string choose_origin(const std::optional<std::string>& origin_header)
{
    // Any mismatch, including an absent or empty header, falls back to the first page origin
    // instead of failing.
    if (origin_header && !origin_header->empty() && is_visible_header_text(*origin_header)) {
        for (std::string_view origin : page_origins) {
            if (*origin_header == origin)
                return std::string(origin);
        }
    }
    return std::string(page_origins.front());
}

std::optional<std::string> usable_range(std::optional<std::string> range_header)
{
    if (range_header && !is_visible_header_text(*range_header))
        return std::nullopt;
    return range_header;
}

} // namespace vorn_lib::asset_protocol
