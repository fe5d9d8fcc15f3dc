/*
 * Formats the framework's error text for a resource id that names no menu.
 */
#include "commands/context_menus.hpp"

#include <fmt/format.h>

namespace vorn_lib::commands {

std::string menu_not_found_text(uint32_t rid)
{
    return fmt::format("resource id {} is not a menu", rid);
}

} // namespace vorn_lib::commands
