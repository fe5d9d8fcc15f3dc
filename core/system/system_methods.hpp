#pragma once

#include "kernel/method_registry.hpp"

namespace vorn_core {

// system.status, system.backup, system.registerPaths, system.undo, system.ping.
void register_system_methods(MethodRegistry& registry);

// profile.get, settings.get, settings.set.
void register_profile_methods(MethodRegistry& registry);

} // namespace vorn_core
