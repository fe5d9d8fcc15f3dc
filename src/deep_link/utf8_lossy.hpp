#pragma once

#include "util/utf8.hpp"

namespace vorn_lib {

using vorn::utf8_lossy;

} // namespace vorn_lib
