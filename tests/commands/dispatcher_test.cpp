/*
 * Drives invoke_handler with calls built by page_call against a FakeApp and checks how the
 * dispatcher claims, reads and answers them. A call counts as claimed when invoke_handler returns
 * true, and its answer is then awaited with wait, or with wait_pumping when the work runs on the
 * main thread. Names outside the table are handed back unanswered. Arguments are read in table
 * order, and the first bad key is named in the refusal. Keys sent by a page never stand in for
 * managed state.
 */
#include "commands/invoke_handler.hpp"

#include <set>

#include "commands/command_table.hpp"
#include "commands/popup_context_menu.hpp"
#include "framework/main_thread.hpp"
#include "commands_fixture.hpp"
#include "grants/allowed.hpp"

using namespace commands_test;
using vorn_lib::invoke_handler;

namespace {

// Commands whose bodies open a dialog or read the clipboard on the main thread; the others answer
// here without a display.
const std::set<std::string_view> needs_main_loop { "pick_folder", "tray_read_clipboard", "tray_hide" };

// Sends one call from the given window, requires that it is claimed and answered, and returns the
// answer; it waits without pumping, so it suits only commands that answer off the main thread.
PageAnswer dispatch(FakeApp& app, const std::string& command, json args, const std::string& window = "main")
{
    auto call = page_call(command, std::move(args), window);
    EXPECT_TRUE(invoke_handler(app, call.invoke)) << command;
    EXPECT_TRUE(call.wait()) << command << " gave no answer";
    return call.answer.get();
}

} // namespace

// Every command gets empty arguments, so most answers are refusals; the test asks only that each
// name is claimed and answered.
TEST(Dispatcher, HandlesEveryNameOfTheTableWithOneAnswer)
{
    FakeApp app;
    for (auto command : vorn_lib::commands::all_commands()) {
        std::string name(vorn_lib::commands::command_name(command));
        if (needs_main_loop.contains(name))
            continue;
        auto call = page_call(name, json::object());
        ASSERT_TRUE(invoke_handler(app, call.invoke)) << name;
        ASSERT_TRUE(call.wait()) << name << " gave no answer";
    }
}

TEST(Dispatcher, NamesOutsideTheTableAreNotHandledAndNotAnswered)
{
    FakeApp app;
    // These names differ from table names by case, a trailing space, a prefix, a plugin form or
    // one extra letter, and none of them is claimed.
    for (const char* name : { "Core_call", "core_call ", "tray", "", "plugin:window|hide", "core_calls" }) {
        auto call = page_call(name, json { { "method", "system.status" } });
        EXPECT_FALSE(invoke_handler(app, call.invoke)) << name;
        EXPECT_EQ(call.invoke.command, name) << "the invocation is handed back untouched";
        EXPECT_FALSE(call.invoke.responder.answered()) << name;
    }
}

struct RejectionCase {
    const char* command;
    const char* args;
    const char* names; // the key the rejection must name
};

TEST(Dispatcher, ReadsArgumentsInTheTableOrderAndRejectsAtTheFirstBadOne)
{
    FakeApp app;
    // Allowed is managed but `core` is not, so restore_backup with a string path gets through its
    // arguments and is refused at the `core` state.
    app.state().manage(std::make_shared<vorn_lib::Allowed>());
    // The pairs show order: keyring_set with ref 1 and secret 2 names `ref`, the earlier key. A
    // Logical x of 1.5 is accepted elsewhere, but a Physical x of 0.5 is refused, so physical
    // coordinates must be whole numbers.
    const RejectionCase cases[] = {
        { "open_path", "{}", "`path`" },
        { "open_path", R"({"path":5})", "`path`" },
        { "keyring_set", R"({"ref":1,"secret":2})", "`ref`" },
        { "keyring_set", R"({"ref":"a"})", "`secret`" },
        { "keyring_delete", R"({"ref":null})", "`ref`" },
        { "restore_backup", R"({"path":[]})", "`path`" },
        { "restore_backup", R"({"path":"/x"})", "`core`" },
        { "core_call", R"({"method":"system.status"})", "`core`" },
        { "core_restart", "{}", "`core`" },
        { "confirm_dropped_paths", R"({"paths":"a"})", "`paths`" },
        { "confirm_dropped_paths", R"({"paths":["a",1]})", "`paths`" },
        { "pick_file", R"({"multiple":true})", "`kinds`" },
        { "pick_file", R"({"kinds":[],"multiple":"yes"})", "`multiple`" },
        { "save_text_file", R"({"text":"t"})", "`defaultName`" },
        { "save_text_file", R"({"defaultName":"a.txt","text":3})", "`text`" },
        { "popup_context_menu", R"({"rid":-1})", "`rid`" },
        { "popup_context_menu", R"({"rid":2.5})", "`rid`" },
        { "popup_context_menu", R"({"rid":7,"at":{"Physical":{"x":0.5,"y":1}}})", "`at`" },
        { "take_pending_deep_links", "{}", "`pending`" },
        { "reset_deep_link_ready", "{}", "`pending`" },
        { "window_set_tray_mode", "{}", "`keepRunning`" },
        { "window_set_tray_mode", R"({"keepRunning":true})", "`mode`" },
        { "tray_open_main", R"({"route":"/x"})", "`state`" },
        { "tray_set_pinned", R"({"pinned":true})", "`state`" },
        { "tray_get_update", "{}", "`state`" },
        { "tray_sync_update", "{}", "`state`" },
        { "tray_update_summary", R"({"due":1})", "`state`" },
        { "tray_sync_theme", R"({"theme":false})", "`theme`" },
        { "tray_set_hotkey", "{}", "`preset`" },
        { "update_check", "{}", "`pending`" },
        { "update_download", "{}", "`pending`" },
        { "update_install", R"({"skipBackup":true})", "`pending`" },
    };
    for (const auto& c : cases) {
        auto answer = dispatch(app, c.command, json::parse(c.args));
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
        EXPECT_NE(answer.text().find(c.names), std::string::npos) << c.command << " " << c.args << ": " << answer.text();
        EXPECT_NE(answer.text().find(c.command), std::string::npos) << answer.text();
    }
}

TEST(Dispatcher, RawBytesAreRejectedByTheValueReaders)
{
    FakeApp app;
    auto call = page_call("keyring_delete", json::object());
    // raw_body marks the body as bytes rather than JSON, so the reader of `ref` refuses it with
    // its fixed raw-bytes text.
    call.invoke.raw_body = true;
    ASSERT_TRUE(invoke_handler(app, call.invoke));
    ASSERT_TRUE(call.wait());
    EXPECT_FALSE(call.answer.get().ok);
    EXPECT_NE(call.answer.get().text().find("原始字节"), std::string::npos);
}

TEST(Dispatcher, AStateKeySentByThePageChangesNothing)
{
    FakeApp app;
    auto allowed = std::make_shared<vorn_lib::Allowed>();
    app.state().manage(allowed);
    // The extra `allowed` key is ignored; the managed Allowed is consulted, it is empty, so the
    // path is refused and nothing is added.
    auto answer = dispatch(app, "open_path", json { { "path", "/etc/hostname" }, { "allowed", { "/etc/hostname" } } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text(), "permission_denied");
    EXPECT_EQ(allowed->size(), 0u);

    // A page cannot stand in for the Core supervisor either.
    auto core = dispatch(app, "core_call", json { { "core", { { "call", true } } }, { "method", "system.status" } });
    EXPECT_FALSE(core.ok);
    EXPECT_NE(core.text().find("state not managed"), std::string::npos);
}

TEST(Dispatcher, PopupContextMenuReadsBothPositionFormsAndReachesTheCallingWindow)
{
    // Marks this test thread as the main thread, so wait_pumping can run the popup work queued for
    // it.
    framework::set_main_thread();
    FakeApp app;
    auto popup = [&](json args, const std::string& window = "main") {
        auto call = page_call("popup_context_menu", std::move(args), window);
        EXPECT_TRUE(invoke_handler(app, call.invoke));
        EXPECT_TRUE(call.wait_pumping());
        return call.answer.get();
    };
    // From the tray window with no `at`, the recorded popup has no position and the answer value
    // is null.
    auto at_cursor = popup(json { { "rid", 7 } }, "tray");
    EXPECT_TRUE(at_cursor.ok) << at_cursor.text();
    EXPECT_TRUE(at_cursor.value.is_null());
    EXPECT_TRUE(popup(json::parse(R"({"rid":7,"at":{"Logical":{"x":1.5,"y":2}}})")).ok);
    EXPECT_TRUE(popup(json::parse(R"({"rid":7,"at":{"Physical":{"x":-3,"y":4}}})")).ok);
    // An unknown rid is refused with menu_not_found_text and records no popup, which is why three
    // popups are expected below.
    auto unknown = popup(json { { "rid", 8 } });
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text(), vorn_lib::commands::menu_not_found_text(8));

    ASSERT_EQ(app.popups.size(), 3u);
    EXPECT_EQ(app.popups[0].label, "tray");
    EXPECT_FALSE(app.popups[0].position.has_value());
    EXPECT_DOUBLE_EQ(app.popups[1].position->x, 1.5);
    EXPECT_DOUBLE_EQ(app.popups[2].position->x, -3) << "no window: scale factor 1";
    EXPECT_DOUBLE_EQ(app.popups[2].position->y, 4);
}

// The Core program is expected beside the running executable, read from /proc/self/exe, and the
// data directory under XDG_DATA_HOME. The key found at offset 2 of the dump, right after the brace
// and quote, shows data_dir sorted first.
TEST(Dispatcher, McpCommandAnswersTheCoreBesideTheExecutable)
{
    FakeApp app;
    auto tmp = make_temp_dir("vorn-mcp");
    ::setenv("XDG_DATA_HOME", tmp.c_str(), 1);
    auto answer = dispatch(app, "mcp_command", json::object());
    ASSERT_TRUE(answer.ok) << answer.text();
    auto executable = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(answer.value["program"], (executable.parent_path() / "vorn-core").string());
    EXPECT_EQ(answer.value["data_dir"], (tmp / "app.vorn").string());
    EXPECT_EQ(answer.value.dump().find("data_dir"), 2u) << "keys in sorted order";
    fs::remove_all(tmp);
}

TEST(Dispatcher, CoreCallRefusesReservedMethodsBeforeLookingAtTheCore)
{
    // With no Core supervisor the state reader answers first: "core" is read before "method".
    FakeApp app;
    // The method here is reserved, yet the refusal names `core`.
    auto answer = dispatch(app, "core_call", json { { "method", "secret.get" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text().find("`core`"), std::string::npos);
}
