#pragma once

#include <string>

#include "framework/app_handle.hpp"
#include "framework/types.hpp"
#include "framework/window.hpp"

namespace vorn_lib {

// Handlers of the framework's menu, window and run-loop events. Main thread.

// Every menu of the application (tray menu, application menu, context menus): ids compared exactly.
void on_menu_event(framework::AppHandle& app, const std::string& id);
// "tray": close hides, focus loss hides with the stamp unless pinned. Every other window ("main"):
// drops are granted and registered, close hides while keep-running, else stops the Core and exits 0.
void on_window_event(framework::AppHandle& app, framework::Window& window, framework::WindowEvent& event);
// Exit stops the Core; reopen brings back a "main" that is not visible.
void on_run_event(framework::AppHandle& app, framework::RunEvent& event);

} // namespace vorn_lib
