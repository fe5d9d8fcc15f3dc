/*
 * A command-layer entry that hands tray_set_hotkey to the tray's global shortcut body.
 */
#include "commands/tray_set_hotkey_call.hpp"

#include "tray/global_shortcut.hpp"

namespace vorn_lib::commands {

vorn::Result<vorn::json> tray_set_hotkey_call(framework::AppHandle& app, const std::string& preset)
{
    return tray::tray_set_hotkey(app, preset);
}

} // namespace vorn_lib::commands
