#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_lib::tray {

// Text without the Unicode White_Space characters at both ends (valid UTF-8 expected).
std::string_view trim_unicode_white_space(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_scalar_values(std::string_view text, size_t count);

} // namespace vorn_lib::tray
