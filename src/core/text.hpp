#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_lib::core {

// The text without Unicode white space at either end. The input must be valid UTF-8.
std::string_view trim_whitespace(std::string_view text);

// The number of Unicode scalar values of valid UTF-8.
size_t count_chars(std::string_view text);

// The first n scalar values of valid UTF-8.
std::string_view first_chars(std::string_view text, size_t n);

} // namespace vorn_lib::core
