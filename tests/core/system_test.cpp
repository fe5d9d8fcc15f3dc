/*
 * Starts the Core in a child process through CoreHarness, one temporary database per test, and
 * sends requests of id, method and params. result() returns the answer's result, while call()
 * returns the whole answer so that error codes such as -32603 and -32001 can be checked. The tests
 * cover system.status, backups (naming, pruning, failure, a size limit and a hard kill mid-copy),
 * profile defaults, JSON settings and undo. Several tests change the database directly with
 * open_database before or between Core runs, so the order of those steps matters.
 */
#include <csignal>
#include <fstream>
#include <regex>
#include <sys/resource.h>
#include <thread>

#include <gtest/gtest.h>

#include "core_harness.hpp"

namespace core_test {
namespace {

namespace fs = std::filesystem;

TEST(CoreSystem, StatusReportsVersionDatabaseAndModels)
{
    TempDir directory;
    // The version is the Core's own, whatever the shell that starts it says.
    CoreHarness core({ directory / "app.db", std::nullopt, { { "VORN_VERSION", "1.2.3" } } });
    json status = core.result("system.status");
    EXPECT_EQ(status["version"], VORN_PROJECT_VERSION);
    EXPECT_EQ(status["db_path"], (directory / "app.db").string());
    EXPECT_TRUE(status["offline"].is_boolean());
    // With no providers saved, "models" holds only ok = false.
    EXPECT_EQ(status["models"], (json { { "ok", false } }));

    // Provider A is a non-default fast model, B the default fast model, C a deep provider with no
    // model, and D a speech provider. Only B's model is expected to appear under "fast".
    core.result("providers.save", { { "kind", "llm" }, { "name", "A" }, { "model", "fast-old" }, { "tier", "fast" } });
    core.result("providers.save",
        { { "kind", "llm" }, { "name", "B" }, { "model", "fast-default" }, { "tier", "fast" }, { "is_default", true } });
    core.result("providers.save", { { "kind", "llm" }, { "name", "C" }, { "tier", "deep" } });
    core.result("providers.save", { { "kind", "asr" }, { "name", "D" }, { "model", "whisper" } });
    status = core.result("system.status");
    // Default providers first; a deep provider without a model leaves "deep" out; this host cannot transcribe.
    EXPECT_EQ(status["models"], (json { { "fast", "fast-default" }, { "ok", true } }));
}

TEST(CoreSystem, BackupWritesANamedCopyAndKeepsSevenAutomaticOnes)
{
    TempDir directory;
    fs::create_directories(directory / "backups");
    for (int day = 1; day <= 9; ++day) {
        char name[64];
        // The %02d format pads the day, so day 3 gives "vorn-20200103-010000-auto.db" and the
        // names sort by date.
        std::snprintf(name, sizeof name, "vorn-202001%02d-010000-auto.db", day);
        std::ofstream(directory / "backups" / name) << "old";
    }
    std::ofstream(directory / "backups" / "vorn-20200101-010000-manual.db") << "keep";
    CoreHarness core({ directory / "app.db" });
    core.result("settings.set", { { "values", { { "marker", "before backup" } } } });

    json backup = core.result("system.backup", { { "reason", "before_update" } });
    fs::path path = backup["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), directory / "backups");
    // The backup name is vorn, an eight-digit date, a six-digit time and the given reason.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(vorn-\d{8}-\d{6}-before_update\.db)")))
        << path;
    EXPECT_EQ(backup["size"], fs::file_size(path));
    // created_at is in epoch milliseconds and must be within 60000 ms, one minute, of this test's
    // clock.
    EXPECT_LE(std::abs(backup["created_at"].get<long long>() - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::system_clock::now().time_since_epoch())
                                                               .count()),
        60000);
    auto copy = open_database(path);
    // Settings are stored as JSON text, so the string reads back with its quotes.
    EXPECT_EQ(*copy->scalar("SELECT value FROM settings WHERE key = 'marker'"), "\"before backup\"");

    // The two oldest automatic backups go; other reasons stay.
    EXPECT_FALSE(fs::exists(directory / "backups" / "vorn-20200101-010000-auto.db"));
    EXPECT_FALSE(fs::exists(directory / "backups" / "vorn-20200102-010000-auto.db"));
    EXPECT_TRUE(fs::exists(directory / "backups" / "vorn-20200103-010000-auto.db"));
    EXPECT_TRUE(fs::exists(directory / "backups" / "vorn-20200101-010000-manual.db"));

    // Without a reason it is a manual backup; two in the same second both succeed.
    json first = core.result("system.backup", json::object());
    json second = core.result("system.backup", json::object());
    EXPECT_NE(first["path"], second["path"]);
    EXPECT_NE(first["path"].get<std::string>().find("-manual"), std::string::npos);
}

TEST(CoreSystem, BackupsBeforeUpdatesKeepTheNewestThreeAndAlwaysTheOneJustMade)
{
    TempDir directory;
    fs::create_directories(directory / "backups");
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(directory / "backups"))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    // Dated in the future, as after a clock set back: by name they are newer than anything written now.
    for (const char* name : { "vorn-29990101-010000-before_update.db", "vorn-29990102-010000-before_update.db",
             "vorn-29990103-010000-before_update-2.db", "vorn-20200101-010000-manual.db",
             "vorn-20200101-010000-before_restore.db" })
        std::ofstream(directory / "backups" / name) << "old";
    CoreHarness core({ directory / "app.db" });

    fs::path made = core.result("system.backup", { { "reason", "before_update" } })["path"].get<std::string>();
    EXPECT_EQ(names(),
        (std::vector<std::string> { "vorn-20200101-010000-before_restore.db", "vorn-20200101-010000-manual.db",
            made.filename().string(), "vorn-29990102-010000-before_update.db",
            "vorn-29990103-010000-before_update-2.db" }));

    // After four more backups, exactly three before_update files remain and the last one made is
    // among them. Files with other reasons are never touched.
    for (int update = 0; update < 4; ++update)
        made = core.result("system.backup", { { "reason", "before_update" } })["path"].get<std::string>();
    auto left = names();
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& name) {
        return name.find("-before_update") != std::string::npos;
    }), 3);
    EXPECT_TRUE(fs::exists(made));
    EXPECT_TRUE(fs::exists(directory / "backups" / "vorn-20200101-010000-manual.db"));
    EXPECT_TRUE(fs::exists(directory / "backups" / "vorn-20200101-010000-before_restore.db"));
}

TEST(CoreSystem, BackupFailureIsAnInternalErrorWithItsReason)
{
    TempDir directory;
    // A regular file named "backups" blocks creating the folder, so the copy cannot start.
    std::ofstream(directory / "backups") << "a file where the folder should be";
    CoreHarness core({ directory / "app.db" });
    json answer = core.call("system.backup", { { "reason", "manual" } });
    EXPECT_EQ(answer["error"]["code"], -32603);
    EXPECT_EQ(answer["error"]["data"]["code"], "internal");
    EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
}

// A full disk stands in as a file size limit that the Core inherits: the copy fails part way.
TEST(CoreSystem, BackupCutShortLeavesNoFileBehind)
{
    TempDir directory;
    {
        CoreHarness core({ directory / "app.db" });
        // The first Core run stores a 3 MiB setting, so the database is larger than the limit set
        // below.
        core.result("settings.set", { { "values", { { "bulk", std::string(3 * 1024 * 1024, 'x') } } } });
    }
    rlimit original {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    // The 1 MiB soft limit lies below the database size, so the backup copy hits it part way.
    limited.rlim_cur = 1024 * 1024;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // process. Both the ignored signal and the limit carry into the child Core.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto core = std::make_unique<CoreHarness>(CoreOptions { directory / "app.db" });
    // The test restores its own limit and signal right after the Core starts. The running Core
    // keeps the lower limit.
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previous);

    json answer = core->call("system.backup", { { "reason", "manual" } });
    EXPECT_EQ(answer["error"]["code"], -32603) << answer.dump();
    std::vector<std::string> left;
    std::error_code error;
    // The error_code form of the iterator treats a missing backups folder as empty instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(directory / "backups", error))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    // A ping after the failed backup shows the Core is still running.
    EXPECT_EQ(core->result("system.ping"), (json { { "pong", true } }));
}

// A Core stopped while it copies (a restore, an update or the shell quitting stops it at once) must leave
// nothing that passes for a backup; the next backup clears what is left.
TEST(CoreSystem, BackupKilledMidCopyLeavesNoBackupBehind)
{
    TempDir directory;
    { CoreHarness core({ directory / "app.db" }); }
    // Sixty rows each hold the hex of 1000000 random bytes, which is 2000000 characters per row
    // and about 120 MB in all. This makes the copy slow enough to be caught while it runs.
    ASSERT_TRUE(open_database(directory / "app.db")
                    ->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                           "INSERT INTO settings (key, value, updated_at) SELECT 'bulk' || i, "
                           "quote(hex(randomblob(1000000))), 0 FROM n"));
    auto backups = directory / "backups";
    auto entries = [&]() {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(backups, error))
            found.push_back(entry.path());
        return found;
    };
    {
        CoreHarness core({ directory / "app.db" });
        core.send_line(R"({"id":1,"method":"system.backup","params":{"reason":"before_update"}})");
        // The test waits up to 120 s, checking every millisecond, for the first entry in backups,
        // then kills the Core while the copy is under way.
        auto deadline = std::chrono::steady_clock::now() + 120s;
        while (entries().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        core.kill_hard();
    }
    for (const auto& path : entries()) {
        // Files other than .db are skipped here; the final check below covers them.
        if (path.extension() != ".db")
            continue;
        // Only a copy that ran to its end before the kill may be there.
        auto copy = vorn_core::Database::open(path.string(), vorn_core::Database::Mode::Immutable);
        ASSERT_TRUE(copy) << path;
        EXPECT_EQ(*(*copy)->scalar("PRAGMA quick_check"), "ok") << path;
        EXPECT_EQ(*(*copy)->scalar("PRAGMA user_version"), *open_database(directory / "app.db")->scalar("PRAGMA user_version"))
            << path;
    }

    CoreHarness core({ directory / "app.db" });
    fs::path written = core.result("system.backup", { { "reason", "manual" } })["path"].get<std::string>();
    // After one more backup, only the new file and the "-auto.db" files may remain, so the next
    // backup has cleared whatever the kill left.
    for (const auto& path : entries())
        EXPECT_TRUE(path == written || path.filename().string().ends_with("-auto.db")) << path;
}

TEST(CoreSystem, ProfileHasDefaultsAndMissingRowIsNotFound)
{
    TempDir directory;
    {
        CoreHarness core({ directory / "app.db" });
        json profile = core.result("profile.get");
        // A fresh database has a profile row with a daily goal of 20 and the "ask" assistant
        // permission.
        EXPECT_EQ(profile["daily_goal_minutes"], 20);
        EXPECT_TRUE(profile.contains("display_name") && profile.contains("interests") && profile.contains("daily_new_cards")
            && profile.contains("desired_retention"));
        EXPECT_EQ(profile["assistant_prefs"]["permission"], "ask");
    }
    // With the row deleted, profile.get answers error -32001 rather than recreating the defaults.
    ASSERT_TRUE(open_database(directory / "app.db")->exec("DELETE FROM profile"));
    CoreHarness core({ directory / "app.db" });
    json answer = core.call("profile.get");
    EXPECT_EQ(answer["error"]["code"], -32001);
    EXPECT_EQ(answer["error"]["message"], "还没有用户档案");
}

TEST(CoreSystem, SettingsKeepJsonValuesPerKey)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    // Each key stores its own JSON value: a boolean, a string, a number, an array or an object.
    core.result("settings.set",
        { { "values",
            { { "tray.keep_running", false }, { "tray.hotkey", "ctrl+shift+space" }, { "tts.rate", 1.25 },
                { "practice.pending.x", { 1, 2 } }, { "ui.layout", { { "a", 1 } } } } } });
    // This row's value is not valid JSON.
    ASSERT_TRUE(open_database(directory / "app.db")->exec(
        "INSERT INTO settings (key, value, updated_at) VALUES ('broken', 'not json', 0)"));

    json some = core.result("settings.get", { { "keys", { "tray.hotkey", "tts.rate", "tts.voice", "broken" } } });
    // The unparsable row reads back as null, and the unknown "tts.voice" is left out of the
    // answer.
    EXPECT_EQ(some, (json { { "tray.hotkey", "ctrl+shift+space" }, { "tts.rate", 1.25 }, { "broken", nullptr } }));
    json all = core.result("settings.get");
    // The key "practice.pending.x" was saved but is absent when all settings are read without
    // keys.
    EXPECT_FALSE(all.contains("practice.pending.x"));
    EXPECT_EQ(all["tray.keep_running"], false);
    EXPECT_EQ(all["ui.layout"], (json { { "a", 1 } }));

    // null removes a setting.
    core.result("settings.set", { { "values", { { "tray.hotkey", nullptr } } } });
    EXPECT_EQ(core.result("settings.get", { { "keys", { "tray.hotkey" } } }), json::object());
}

TEST(CoreSystem, UndoRevertsWithinTheWindowOnce)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    json added = core.result("terms.add", { { "entries", { { { "text", "serendipity" } } } } });
    // Each change that can be undone returns an undo_id, together with an expiry in epoch
    // milliseconds.
    std::string undo_id = added["undo"]["undo_id"];
    EXPECT_GT(added["undo"]["expires_at"].get<long long>(), 0);
    // Events are cleared so that only the undo's change events are collected below. It touches the
    // cards, status_logs and terms tables, reported in that order.
    core.clear_events();
    EXPECT_EQ(core.result("system.undo", { { "undo_id", undo_id } }), (json { { "ok", true } }));
    EXPECT_EQ(core.result("terms.list")["total"], 0);
    std::vector<std::string> tables;
    for (const auto& event : core.events())
        tables.push_back(event["data"]["table"]);
    EXPECT_EQ(tables, (std::vector<std::string> { "cards", "status_logs", "terms" }));

    struct Case {
        std::string undo_id;
        int code;
        std::string message;
    };
    // A second undo of the same id is refused with -32002, while an unknown id gives -32001.
    json again = core.call("system.undo", { { "undo_id", undo_id } });
    EXPECT_EQ(again["error"]["code"], -32002);
    EXPECT_EQ(again["error"]["message"], "已经撤销过了");
    json unknown = core.call("system.undo", { { "undo_id", "no-such-id" } });
    EXPECT_EQ(unknown["error"]["code"], -32001);
    EXPECT_EQ(unknown["error"]["message"], "找不到这次操作");

    // A later change to the same term blocks the undo, so that change is not lost.
    json second = core.result("terms.add", { { "entries", { { { "text", "ephemeral" } } } } });
    // Marking the new term changes it after the add, so undoing that add is refused.
    core.result("terms.mark", { { "text", "ephemeral" }, { "status", 3 } });
    json blocked = core.call("system.undo", { { "undo_id", second["undo"]["undo_id"] } });
    EXPECT_EQ(blocked["error"]["code"], -32002);
    EXPECT_EQ(blocked["error"]["message"], "这个操作不能撤销：terms.add");

    // Past the ten minutes.
    json third = core.result("terms.add", { { "entries", { { { "text", "late" } } } } });
    // The expiry moves back by 600001 ms, ten minutes and one millisecond, so the undo window has
    // already closed.
    ASSERT_TRUE(open_database(directory / "app.db")->execute(
        "UPDATE undo_journal SET expires_at = expires_at - 600001 WHERE id = ?", { third["undo"]["undo_id"].get<std::string>() }));
    json expired = core.call("system.undo", { { "undo_id", third["undo"]["undo_id"] } });
    EXPECT_EQ(expired["error"]["code"], -32002);
    EXPECT_EQ(expired["error"]["message"], "超过撤销时限");
}

TEST(CoreSystem, UndoOfAMarkRestoresThePreviousStage)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    core.result("terms.mark", { { "text", "cat" }, { "status", 97 } });
    // Undoing the move from 97 to 2 restores stage 97. The term then shows in the known view, and
    // its due card is gone.
    json marked = core.result("terms.mark", { { "text", "cat" }, { "status", 2 } });
    EXPECT_EQ(marked["previous"], 97);
    EXPECT_EQ(core.result("terms.list", { { "view", "due" } })["counts"]["due"], 1);
    core.result("system.undo", { { "undo_id", marked["undo"]["undo_id"] } });
    json list = core.result("terms.list", { { "view", "known" } });
    EXPECT_EQ(list["total"], 1);
    EXPECT_EQ(list["counts"]["due"], 0);
}

} // namespace
} // namespace core_test
