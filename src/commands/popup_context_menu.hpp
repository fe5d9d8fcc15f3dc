#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/argument_readers.hpp"
#include "framework/app_handle.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::commands {

// The framework's text for a resource id that names no menu.
std::string menu_not_found_text(uint32_t rid);

// Pops the menu a page built (resource id `rid`) up over the calling window, at `at` in window
// coordinates or at the pointer; null. Runs in a task: the lookup and popup happen on the main thread
// while the task waits.
vorn::Result<vorn::json> popup_context_menu(framework::AppHandle& app, const std::string& window_label, uint32_t rid,
                                            std::optional<Position> at);

} // namespace vorn_lib::commands
