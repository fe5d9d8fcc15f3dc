#pragma once

#include "kernel/method_registry.hpp"

namespace vorn_core {

// dict.suggest and dict.entry.
void register_dictionary_methods(MethodRegistry& registry);

} // namespace vorn_core
