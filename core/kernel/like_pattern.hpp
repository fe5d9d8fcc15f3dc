#pragma once

#include <string>
#include <string_view>

#include "kernel/core_error.hpp"

namespace vorn_core {

// A LIKE pattern (ESCAPE '\') for values that contain `text` anywhere. SQLite reads a pattern only up
// to its first NUL, so a text holding one would match every row: it is refused, naming `path`.
CoreResult<std::string> contains_pattern(std::string_view text, const std::string& path);

} // namespace vorn_core
