#pragma once

#include "framework/app_handle.hpp"

namespace vorn_lib {

// The set-up hook's steps after the Core's first start: launch deep links and the listener for new
// ones, the backdrop under "main", the tray icon with its menu and the hidden panel window, and the
// update-cache sweep. Reports nothing; main thread.
void run_further_setup_steps(framework::AppHandle& app);

} // namespace vorn_lib
