/*
 * Links each shell command to the name pages use for it and to whether it runs inline or as a
 * task, and turns a name back into its command. One array, indexed by the enum's value, holds
 * these facts, and a compile-time check keeps its order equal to the enum's. Lookup by name uses a
 * second table of buckets keyed by name length, which another compile-time check ties to the
 * names' real lengths.
 */
#include "commands/command_table.hpp"

#include <utility>

namespace vorn_lib::commands {
namespace {

// The command is stored in its own row so that the check below can prove each row's index equals
// the enum value.
struct Entry {
    Command command;
    std::string_view name;
    Runs runs;
};

// Rows must follow the enum's order, one per command; a missing row leaves a zero-filled entry
// that says CoreCall at a later index, so the check below fails the build.
constexpr std::array<Entry, command_count> entries { {
    { Command::CoreCall, "core_call", Runs::Task },
    { Command::CoreRestart, "core_restart", Runs::Inline },
    { Command::McpCommand, "mcp_command", Runs::Inline },
    { Command::OpenPath, "open_path", Runs::Inline },
    { Command::ConfirmDroppedPaths, "confirm_dropped_paths", Runs::Task },
    { Command::PickFile, "pick_file", Runs::Task },
    { Command::PickFolder, "pick_folder", Runs::Task },
    { Command::SaveTextFile, "save_text_file", Runs::Task },
    { Command::KeyringSet, "keyring_set", Runs::Task },
    { Command::KeyringDelete, "keyring_delete", Runs::Task },
    { Command::RestoreBackup, "restore_backup", Runs::Task },
    { Command::PopupContextMenu, "popup_context_menu", Runs::Task },
    { Command::TakePendingDeepLinks, "take_pending_deep_links", Runs::Inline },
    { Command::ResetDeepLinkReady, "reset_deep_link_ready", Runs::Inline },
    { Command::WindowSetTrayMode, "window_set_tray_mode", Runs::Inline },
    { Command::TrayHide, "tray_hide", Runs::Inline },
    { Command::TrayOpenMain, "tray_open_main", Runs::Inline },
    { Command::TraySetPinned, "tray_set_pinned", Runs::Inline },
    { Command::TrayGetUpdate, "tray_get_update", Runs::Inline },
    { Command::TraySyncUpdate, "tray_sync_update", Runs::Inline },
    { Command::TrayUpdateSummary, "tray_update_summary", Runs::Inline },
    { Command::TraySyncTheme, "tray_sync_theme", Runs::Inline },
    { Command::TrayReadClipboard, "tray_read_clipboard", Runs::Inline },
    { Command::TraySetHotkey, "tray_set_hotkey", Runs::Inline },
    { Command::UpdateCheck, "update_check", Runs::Task },
    { Command::UpdateDownload, "update_download", Runs::Task },
    { Command::UpdateInstall, "update_install", Runs::Task },
    { Command::UpdateInstallerAsset, "update_installer_asset", Runs::Inline },
} };

// Indexing directly by the enum value is correct only because of the order check that follows.
constexpr const Entry& entry(Command command)
{
    return entries[static_cast<size_t>(command)];
}

// Compilation fails if any row sits at an index other than its command's value.
static_assert([] {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (static_cast<size_t>(entries[i].command) != i)
            return false;
    }
    return true;
}());

using C = Command;

// Candidates per name length, in comparison order; at most five per length.
struct Bucket {
    // Slots past count are value-initialised and never read.
    std::array<Command, 5> commands;
    size_t count;
};

constexpr size_t min_length = 9;
constexpr size_t max_length = 23;

// The index is the name length minus min_length; for example "tray_hide" has 9 characters and sits
// in the first bucket. A new command goes into the bucket of its name's length, and a name outside
// 9 to 23 also needs min_length or max_length changed.
constexpr std::array<Bucket, max_length - min_length + 1> buckets { {
    /* 9 */ { { C::CoreCall, C::OpenPath, C::PickFile, C::TrayHide }, 4 },
    /* 10 */ { {}, 0 },
    /* 11 */ { { C::KeyringSet, C::PickFolder, C::McpCommand }, 3 },
    /* 12 */ { { C::CoreRestart, C::UpdateCheck }, 2 },
    /* 13 */ { {}, 0 },
    /* 14 */ { { C::KeyringDelete, C::RestoreBackup, C::SaveTextFile, C::TrayOpenMain, C::UpdateInstall }, 5 },
    /* 15 */ { { C::TraySetPinned, C::TraySyncTheme, C::TrayGetUpdate, C::TraySetHotkey, C::UpdateDownload }, 5 },
    /* 16 */ { { C::TraySyncUpdate }, 1 },
    /* 17 */ { {}, 0 },
    /* 18 */ { { C::PopupContextMenu }, 1 },
    /* 19 */ { { C::TrayUpdateSummary, C::TrayReadClipboard }, 2 },
    /* 20 */ { { C::WindowSetTrayMode }, 1 },
    /* 21 */ { { C::ConfirmDroppedPaths, C::ResetDeepLinkReady }, 2 },
    /* 22 */ { { C::UpdateInstallerAsset }, 1 },
    /* 23 */ { { C::TakePendingDeepLinks }, 1 },
} };

// Proves that every listed candidate has its bucket's length; it does not prove that each command
// is listed, so a command left out here is never matched by name.
static_assert([] {
    for (size_t length = min_length; length <= max_length; ++length) {
        const auto& bucket = buckets[length - min_length];
        for (size_t i = 0; i < bucket.count; ++i) {
            if (entry(bucket.commands[i]).name.size() != length)
                return false;
        }
    }
    return true;
}());

} // namespace

std::string_view command_name(Command command)
{
    return entry(command).name;
}

Runs runs(Command command)
{
    return entry(command).runs;
}

const std::array<Command, command_count>& all_commands()
{
    // Built once, on the first call, from the table's rows; a function-local static is initialised
    // only once, even when threads race.
    static const auto commands = [] {
        std::array<Command, command_count> list {};
        for (size_t i = 0; i < command_count; ++i)
            list[i] = entries[i].command;
        return list;
    }();
    return commands;
}

// For example a 10-character name finds an empty bucket and returns nullopt with no comparison,
// while "core_call" is compared against at most four names.
std::optional<Command> match_command(std::string_view name)
{
    size_t length = name.size();
    // Rejecting out-of-range lengths first keeps the bucket index in range; for a short name,
    // length - min_length would otherwise wrap around.
    if (length < min_length || length > max_length)
        return std::nullopt;
    const auto& bucket = buckets[length - min_length];
    for (size_t i = 0; i < bucket.count; ++i) {
        if (entry(bucket.commands[i]).name == name)
            return bucket.commands[i];
    }
    return std::nullopt;
}

} // namespace vorn_lib::commands
