#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/argument_readers.hpp"
#include "util/result.hpp"

namespace vorn_lib::commands {

// The framework's menus as popup_context_menu needs them: a menu a page built through the menu
// interface, known by its resource id in the calling web view's resource table. Registered as
// managed state by the framework's menu module. May be called from any thread; blocks until the menu
// is shown on the main thread or refused.
class ContextMenus {
public:
    virtual ~ContextMenus() = default;
    // Pops the menu `rid` of the window's web view up at `at` (window coordinates), else at the mouse
    // cursor. The framework's resource error when there is no such menu, or its popup error.
    virtual vorn::Result<void> popup(const std::string& window_label, uint32_t rid, std::optional<Position> at) = 0;
};

// The framework's text for a resource id that names no menu.
std::string menu_not_found_text(uint32_t rid);

} // namespace vorn_lib::commands
