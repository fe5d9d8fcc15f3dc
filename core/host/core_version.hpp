#pragma once

#include <string_view>

namespace vorn_core {

// The version this Core was built as. Compiled in, so a Core left behind by an update cut short tells
// its own version, not the one of the shell that started it.
std::string_view core_version();

} // namespace vorn_core
