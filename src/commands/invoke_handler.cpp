/*
 * Receives page invocations, recognises the shell's commands by name and answers them. Inline
 * commands run at once on the calling thread and are resolved before the handler returns.
 * core_call is started on the calling thread and answered later by the Core. All other commands
 * are spawned as runtime tasks that answer through the invocation's responder. Arguments and
 * managed state are read through one Arguments object per invocation, and an exception from a
 * command becomes a rejection instead of escaping.
 */
#include "commands/invoke_handler.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "commands/argument_readers.hpp"
#include "commands/command_table.hpp"
#include "commands/core_call.hpp"
#include "commands/file_dialogs.hpp"
#include "commands/keyring_commands.hpp"
#include "commands/mcp_command.hpp"
#include "commands/open_path.hpp"
#include "commands/popup_context_menu.hpp"
#include "commands/restore_backup.hpp"
#include "commands/tray_set_hotkey_call.hpp"
#include "core/core_process.hpp"
#include "deep_link/deep_links.hpp"
#include "deep_link/pending_deep_links.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "grants/allowed.hpp"
#include "grants/path_grants.hpp"
#include "tray/tray_commands.hpp"
#include "tray/tray_mode.hpp"
#include "tray/tray_state.hpp"
#include "update/pending.hpp"
#include "update/update_commands.hpp"

namespace vorn_lib {
namespace {

using commands::ArgumentReader;
using commands::Command;
using vorn::json;
using Answer = vorn::Result<json>;

// Reads the arguments of one invocation in the table's order; state readers ignore what the page sent.
class Arguments : public ArgumentReader {
public:
    // Holds references to the app and to the invocation's command name, so it must not outlive the
    // invocation it reads.
    Arguments(framework::AppHandle& app, const framework::Invoke& invoke)
        : ArgumentReader(invoke)
        , m_app(app)
        , m_command(invoke.command)
    {
    }

    // For example state<TrayMode>("mode") returns the managed TrayMode; when the app manages none,
    // it returns a failure whose text is built from the command and the key, which is used only
    // for that text.
    template <typename T>
    vorn::Result<std::shared_ptr<T>> state(std::string_view key) const
    {
        auto value = m_app.try_state<T>();
        if (!value)
            return vorn::make_error(commands::state_not_managed_text(m_command, key));
        return value;
    }

private:
    framework::AppHandle& m_app;
    const std::string& m_command;
};

// Each case reads its arguments, in the order listed, before calling its command body.
Answer run_inline(Command command, framework::AppHandle& app, const framework::Invoke& invoke)
{
    Arguments args(app, invoke);
    switch (command) {
    case Command::CoreRestart: {
        auto core = VORN_TRY(args.state<core::CoreProcess>("core"));
        // The status is read after the restart has completed.
        VORN_TRY_VOID(core::restart_core_locked(*core));
        return core::core_status(*core);
    }
    case Command::McpCommand:
        return commands::mcp_command();
    case Command::OpenPath: {
        auto path = VORN_TRY(args.text("path"));
        auto allowed = VORN_TRY(args.state<Allowed>("allowed"));
        return commands::open_path(path, *allowed);
    }
    case Command::TakePendingDeepLinks: {
        auto pending = VORN_TRY(args.state<PendingDeepLinks>("pending"));
        return take_pending_deep_links(*pending);
    }
    case Command::ResetDeepLinkReady: {
        auto pending = VORN_TRY(args.state<PendingDeepLinks>("pending"));
        return reset_deep_link_ready(*pending);
    }
    case Command::WindowSetTrayMode: {
        auto keep_running = VORN_TRY(args.boolean("keepRunning"));
        auto mode = VORN_TRY(args.state<TrayMode>("mode"));
        return tray::window_set_tray_mode(*mode, keep_running);
    }
    case Command::TrayHide:
        return tray::tray_hide(app);
    case Command::TrayOpenMain: {
        auto state = VORN_TRY(args.state<tray::TrayState>("state"));
        auto route = VORN_TRY(args.optional_text("route"));
        auto ask = VORN_TRY(args.optional_text("ask"));
        return tray::tray_open_main(app, *state, std::move(route), std::move(ask));
    }
    case Command::TraySetPinned: {
        auto state = VORN_TRY(args.state<tray::TrayState>("state"));
        auto pinned = VORN_TRY(args.boolean("pinned"));
        return tray::tray_set_pinned(*state, pinned);
    }
    case Command::TrayGetUpdate: {
        auto state = VORN_TRY(args.state<tray::TrayState>("state"));
        return tray::tray_get_update(*state);
    }
    case Command::TraySyncUpdate: {
        auto state = VORN_TRY(args.state<tray::TrayState>("state"));
        auto version = VORN_TRY(args.optional_text("version"));
        auto stage = VORN_TRY(args.optional_text("stage"));
        auto ratio = VORN_TRY(args.optional_number("ratio"));
        auto lang = VORN_TRY(args.optional_text("lang"));
        return tray::tray_sync_update(app, *state, std::move(version), std::move(stage), ratio, lang);
    }
    case Command::TrayUpdateSummary: {
        auto state = VORN_TRY(args.state<tray::TrayState>("state"));
        auto due = VORN_TRY(args.count("due"));
        auto lang = VORN_TRY(args.optional_text("lang"));
        return tray::tray_update_summary(app, *state, due, lang);
    }
    case Command::TraySyncTheme: {
        auto theme = VORN_TRY(args.text("theme"));
        return tray::tray_sync_theme(app, theme);
    }
    case Command::TrayReadClipboard:
        return tray::tray_read_clipboard();
    case Command::TraySetHotkey: {
        auto preset = VORN_TRY(args.text("preset"));
        return commands::tray_set_hotkey_call(app, preset);
    }
    case Command::UpdateInstallerAsset:
        return update::update_installer_asset();
    default:
        // Every command the table marks Inline has a case above, so invoke_handler never reaches
        // this default; a new inline command needs its own case here.
        return vorn::make_error(fmt::format("command {} is not an inline command", invoke.command));
    }
}

// Runs on the main thread and never waits: the Core call path is the pages' hot path.
void start_core_call(framework::AppHandle& app, const framework::Invoke& invoke)
{
    // An argument failure rejects the invocation at once; on success answer_core_call takes a copy
    // of the responder and answers later.
    Arguments args(app, invoke);
    auto read = [&]() -> vorn::Result<void> {
        auto core = VORN_TRY(args.state<core::CoreProcess>("core"));
        auto method = VORN_TRY(args.text("method"));
        auto params = VORN_TRY(args.optional_json("params"));
        commands::answer_core_call(std::move(core), std::move(method), std::move(params), invoke.responder);
        return {};
    };
    if (auto started = read(); !started)
        invoke.responder.reject(started.error());
}

// Runs on a runtime thread. Answers through the responder itself.
void run_task(Command command, framework::AppHandle& app, const framework::Invoke& invoke)
{
    // answer and body capture args and invoke by reference, which is valid because both run before
    // run_task returns.
    Arguments args(app, invoke);
    auto answer = [&](const Answer& result) { framework::resolve_invoke(invoke.responder, result); };
    auto body = [&]() -> Answer {
        switch (command) {
        case Command::ConfirmDroppedPaths: {
            auto allowed = VORN_TRY(args.state<Allowed>("allowed"));
            auto paths = VORN_TRY(args.text_list("paths"));
            return confirm_dropped_paths(*allowed, paths, app);
        }
        case Command::PickFile: {
            auto kinds = VORN_TRY(args.text_list("kinds"));
            // multiple defaults to false when the page leaves it out.
            auto multiple = VORN_TRY(args.optional_boolean("multiple"));
            return commands::pick_file_command(app, kinds, multiple.value_or(false));
        }
        case Command::PickFolder:
            return commands::pick_folder_command(app);
        case Command::SaveTextFile: {
            auto default_name = VORN_TRY(args.text("defaultName"));
            auto text = VORN_TRY(args.text("text"));
            return commands::save_text_file_command(app, default_name, text);
        }
        case Command::KeyringSet: {
            auto ref = VORN_TRY(args.text("ref"));
            auto secret = VORN_TRY(args.text("secret"));
            return commands::keyring_set_command(ref, secret);
        }
        case Command::KeyringDelete: {
            auto ref = VORN_TRY(args.text("ref"));
            return commands::keyring_delete_command(ref);
        }
        case Command::RestoreBackup: {
            auto path = VORN_TRY(args.text("path"));
            auto core = VORN_TRY(args.state<core::CoreProcess>("core"));
            return commands::restore_backup_command(path, std::move(core));
        }
        case Command::PopupContextMenu: {
            auto rid = VORN_TRY(args.count("rid"));
            auto at = VORN_TRY(args.optional_position("at"));
            return commands::popup_context_menu(app, invoke.window_label, rid, at);
        }
        case Command::UpdateCheck: {
            auto pending = VORN_TRY(args.state<update::Pending>("pending"));
            return update::update_check(*pending, app);
        }
        case Command::UpdateDownload: {
            auto pending = VORN_TRY(args.state<update::Pending>("pending"));
            return update::update_download(*pending, app);
        }
        default:
            // Every Task command except CoreCall and UpdateInstall has a case; CoreCall never
            // reaches run_task, and UpdateInstall is handled before body is called.
            return vorn::make_error(fmt::format("command {} is not a task command", invoke.command));
        }
    };

    if (command == Command::UpdateInstall) {
        // A successful install restarts the application and never answers.
        auto pending = args.state<update::Pending>("pending");
        // Each argument failure is answered at once; only after both reads succeed does the
        // install receive the responder.
        if (!pending)
            return answer(vorn::make_error(pending.error()));
        auto skip_backup = args.optional_boolean("skipBackup");
        if (!skip_backup)
            return answer(vorn::make_error(skip_backup.error()));
        // answer_update_install receives the responder instead of returning a result, so nothing
        // more is answered here.
        update::answer_update_install(*skip_backup, **pending, app, invoke.responder);
        return;
    }
    answer(body());
}

// For example an exception whose what() is "x" becomes "command failed: x".
std::string failure_text(const char* what)
{
    return fmt::format("command failed: {}", what);
}

} // namespace

bool invoke_handler(framework::AppHandle& app, framework::Invoke& invoke)
{
    // A name that matches no command returns false without touching the responder.
    auto command = commands::match_command(invoke.command);
    if (!command)
        return false;

    // CoreCall is marked Task in the table but is started here, because answer_core_call does not
    // wait on the calling thread.
    if (commands::runs(*command) == commands::Runs::Inline || *command == Command::CoreCall) {
        try {
            if (*command == Command::CoreCall)
                start_core_call(app, invoke);
            else
                framework::resolve_invoke(invoke.responder, run_inline(*command, app, invoke));
        } catch (const std::exception& error) {
            // The catch covers only the synchronous part; a core_call answered later by the Core
            // is outside it.
            invoke.responder.reject(failure_text(error.what()));
        } catch (...) {
            invoke.responder.reject(failure_text("unknown failure"));
        }
        return true;
    }

    // Nobody waits for the task or cancels it; a page that reloaded meanwhile gets no answer.
    framework::spawn([&app, command = *command, task_invoke = std::move(invoke)] {
        // invoke has been moved into the closure, which leaves the caller's object moved-from; app
        // is held by reference and must outlive every spawned task.
        try {
            run_task(command, app, task_invoke);
        } catch (const std::exception& error) {
            task_invoke.responder.reject(failure_text(error.what()));
        } catch (...) {
            task_invoke.responder.reject(failure_text("unknown failure"));
        }
    });
    // Returns true both for inline commands, which are already answered, and for spawned tasks,
    // which answer later.
    return true;
}

} // namespace vorn_lib
