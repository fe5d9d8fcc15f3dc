#pragma once

#include "kernel/method_registry.hpp"

namespace vorn_core {

// stats.summary and stats.series.
void register_stats_methods(MethodRegistry& registry);

} // namespace vorn_core
