#pragma once

#include "kernel/method_registry.hpp"

namespace vorn_core {

// providers.list, providers.save, providers.delete, providers.test.
void register_provider_methods(MethodRegistry& registry);

} // namespace vorn_core
