#include "commands/tray_set_hotkey_call.hpp"

namespace vorn_lib::commands {

vorn::Result<vorn::json> tray_set_hotkey_call(framework::AppHandle& app, const std::string& preset)
{
    // LEAD: call the global shortcut's tray_set_hotkey body here once it lands (src/tray/).
    (void)app;
    (void)preset;
    return vorn::make_error("tray_set_hotkey: the global shortcut is not wired yet");
}

} // namespace vorn_lib::commands
