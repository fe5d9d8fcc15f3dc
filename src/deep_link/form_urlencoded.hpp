#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_lib::deep_link {

// application/x-www-form-urlencoded parsing as the WHATWG URL Standard has it: pieces split at "&",
// empty pieces skipped, name and value split at the first "=", "+" read as a space, percent escapes
// decoded, and bytes that are not UTF-8 turned into U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

} // namespace vorn_lib::deep_link
