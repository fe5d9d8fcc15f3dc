#pragma once

#include "tray/guarded.hpp"

namespace vorn_lib {

// Whether closing "main" only hides it and keeps the process running. Any thread.
struct TrayMode {
    tray::Guarded<bool> keep_running { true };
};

} // namespace vorn_lib
