#pragma once

#include <string>
#include <string_view>

namespace vorn_lib::asset_protocol {

// The path of a URI exactly as received (still percent-encoded, with its leading "/"); the scheme,
// host, query and fragment are dropped. An empty path is "/".
std::string url_path_of(std::string_view uri);

// Turns a URL path into a file path: removes one leading "/", percent-decodes once ("%" not followed
// by two hex digits stays literal, "+" stays "+"), and replaces invalid UTF-8 by U+FFFD.
std::string decode_asset_path(std::string_view url_path);

// Whether ".." appears as a whole component of the path ("a..b" is no such component).
bool has_parent_component(std::string_view path);

} // namespace vorn_lib::asset_protocol
