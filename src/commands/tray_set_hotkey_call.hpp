#pragma once

#include <string>

#include "framework/app_handle.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::commands {

// Forwards tray_set_hotkey to the global shortcut's body.
vorn::Result<vorn::json> tray_set_hotkey_call(framework::AppHandle& app, const std::string& preset);

} // namespace vorn_lib::commands
