#pragma once

#include "kernel/method_registry.hpp"

namespace vorn_core {

// terms.list, terms.add, terms.mark.
void register_term_methods(MethodRegistry& registry);

} // namespace vorn_core
