/*
 * Cuts a URI down to its raw path, percent-decodes that into a UTF-8 file path, and detects ".."
 * components.
 */
#include "asset_protocol/path_decode.hpp"

#include <cstdint>

#include "util/utf8.hpp"

namespace vorn_lib::asset_protocol {

std::string url_path_of(std::string_view uri)
{
    size_t end = uri.find_first_of("?#");
    if (end != std::string_view::npos)
        uri = uri.substr(0, end);
    size_t colon = uri.find(':');
    if (colon != std::string_view::npos && uri.find('/') > colon)
        uri.remove_prefix(colon + 1);
    if (uri.starts_with("//")) {
        uri.remove_prefix(2);
        size_t slash = uri.find('/');
        uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
    }
    if (uri.empty())
        return "/";
    return std::string(uri);
}

std::string decode_asset_path(std::string_view url_path)
{
    if (url_path.starts_with('/'))
        url_path.remove_prefix(1);
    std::string bytes;
    bytes.reserve(url_path.size());
    for (size_t i = 0; i < url_path.size(); ++i) {
        // "%" needs two more characters in range, so a "%4" at the end stays literal; decoding can
        // also yield "/" from "%2F".
        if (url_path[i] == '%' && i + 2 < url_path.size()) {
            int high = vorn::hex_digit_value(url_path[i + 1]);
            int low = vorn::hex_digit_value(url_path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(url_path[i]);
    }
    return vorn::utf8_lossy(bytes);
}


bool has_parent_component(std::string_view path)
{
    while (true) {
        size_t slash = path.find('/');
        // With no slash left, substr takes the whole rest, so a final ".." is caught before the
        // loop returns false.
        if (path.substr(0, slash) == "..")
            return true;
        if (slash == std::string_view::npos)
            return false;
        path.remove_prefix(slash + 1);
    }
}

} // namespace vorn_lib::asset_protocol
