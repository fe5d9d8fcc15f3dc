#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vorn_lib::commands {

// The shell's 28 commands. Every page of every window may invoke each of them.
enum class Command {
    CoreCall,
    CoreRestart,
    McpCommand,
    OpenPath,
    ConfirmDroppedPaths,
    PickFile,
    PickFolder,
    SaveTextFile,
    KeyringSet,
    KeyringDelete,
    RestoreBackup,
    PopupContextMenu,
    TakePendingDeepLinks,
    ResetDeepLinkReady,
    WindowSetTrayMode,
    TrayHide,
    TrayOpenMain,
    TraySetPinned,
    TrayGetUpdate,
    TraySyncUpdate,
    TrayUpdateSummary,
    TraySyncTheme,
    TrayReadClipboard,
    TraySetHotkey,
    UpdateCheck,
    UpdateDownload,
    UpdateInstall,
    UpdateInstallerAsset,
};

inline constexpr size_t command_count = 28;

enum class Runs { Inline, Task };

std::string_view command_name(Command command);
Runs runs(Command command);
const std::array<Command, command_count>& all_commands();

// The length of the name picks a short list; the name is then compared byte for byte with each entry,
// so a name of a length no command has costs no comparison at all.
std::optional<Command> match_command(std::string_view name);

} // namespace vorn_lib::commands
