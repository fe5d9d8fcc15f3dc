#pragma once

#include <string>
#include <string_view>

namespace vorn_lib {

// Copies bytes as text: every maximal ill-formed UTF-8 subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace vorn_lib
