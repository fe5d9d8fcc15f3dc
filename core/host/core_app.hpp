#pragma once

#include "host/options.hpp"

namespace vorn_core {

// Runs the Core host until standard input ends; the process exit status.
int run_core(const Options& options);

} // namespace vorn_core
