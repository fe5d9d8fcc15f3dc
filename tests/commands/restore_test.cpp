/*
 * Runs restore_database against a real Core process. Each test starts from a fixture where the
 * live database and the backup hold different probe rows. It then checks which row is readable
 * afterwards, which side files remain, whether the Core runs and whether it is blocked. Failures
 * are injected by replacing the copy, rename or remove member of a RestoreFileOps with a lambda
 * that fails on a chosen path and otherwise forwards to the real operation. The sql helper reads
 * state directly through SQLite, so the checks do not depend on the Core. The last two tests drive
 * the page commands through invoke_handler instead.
 */
#include "commands/restore_database.hpp"

#include <sqlite3.h>

#include "commands/invoke_handler.hpp"
#include "core_fixture.hpp"
#include "util/io_error.hpp"
#include "support/built_path.hpp"

#ifdef VORN_REAL_CORE

using namespace commands_test;
using vorn_lib::commands::RestoreFileOps;
using vorn_lib::commands::restore_database;

namespace {

// Runs one statement; the first text column of the first row, or the error text.
std::string sql(const fs::path& database, const std::string& statement)
{
    // The handle is closed even when opening fails, because sqlite3_open_v2 can hand back a handle
    // carrying the error message; that message is copied before closing.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return "open failed: " + error;
    }
    // Waits up to five seconds on locks, because the running Core may hold the database while a
    // test reads or writes it.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    // Only the first statement of the text is compiled and stepped once, so a CREATE followed by
    // an INSERT in one string only creates the table. An empty result means the statement ran and
    // produced no row and no error.
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        result = std::string("error: ") + sqlite3_errmsg(db);
    } else {
        int rc = sqlite3_step(stmt);
        // A NULL first column leaves result empty, the same as a statement that returns no row.
        if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            result = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// Turns an errno value such as EIO into a std::error_code in the generic category, the type the
// RestoreFileOps lambdas and the real operations return.
std::error_code fail_with(int error)
{
    return std::error_code(error, std::generic_category());
}

// The real Core host over a fresh data directory: the live database holds the probe "old" (still in its
// write-ahead log while the Core runs), the backup file the probe "new".
class RestoreTest : public CoreTest {
protected:
    // The built Core is copied into the test directory so that one test can delete the program to
    // make the restart fail. The backup is made through the Core first, and the probe rows are
    // added afterwards: 'new' to the backup, 'old' to the live database.
    void SetUp() override
    {
        CoreTest::SetUp();
        fs::create_directories(m_dir / "bin");
        m_program = m_dir / "bin" / "vorn-core";
        fs::copy_file(vorn_test::built_path(VORN_REAL_CORE), m_program);
        start_core(m_program);
        ASSERT_FALSE(call("system.status").contains("error"));

        // This manual backup must be the only file in backups, because only_backup takes the first
        // entry it finds.
        auto made = call("system.backup", json { { "reason", "manual" } });
        ASSERT_FALSE(made.contains("error")) << made.dump();
        m_backup = only_backup();
        ASSERT_FALSE(m_backup.empty());
        ASSERT_EQ(sql(m_backup, "CREATE TABLE probe(v TEXT); INSERT INTO probe VALUES('new')"), "");
        ASSERT_EQ(sql(m_backup, "INSERT INTO probe VALUES('new')"), "");
        ASSERT_EQ(sql(database(), "CREATE TABLE probe(v TEXT)"), "");
        ASSERT_EQ(sql(database(), "INSERT INTO probe VALUES('old')"), "");
        m_backup = fs::canonical(m_backup);
        // Taken before any restore, so temporary() and aside() build the same names
        // restore_database uses; the rollback test finds the kept log under aside("-wal") by this
        // stamp.
        m_stamp = vorn_lib::commands::next_restore_stamp();
    }

    json call(const std::string& method, json params = json::object())
    {
        return m_core->call(method, std::move(params), 20s);
    }

    fs::path database() const { return m_data / "app.db"; }
    // With stamp S, temporary() is app.db.restore.S.tmp and aside("-wal") is app.db-wal.restore.S.
    fs::path temporary() const { return m_data / ("app.db.restore." + m_stamp + ".tmp"); }
    fs::path aside(const char* suffix) const { return m_data / ("app.db" + std::string(suffix) + ".restore." + m_stamp); }
    std::string probe() { return sql(database(), "SELECT v FROM probe"); }
    // A pid of 0 in the status means no Core process is running.
    bool running() { return m_core->status()["pid"].get<uint64_t>() != 0; }

    // Returns an empty path when backups is empty. Directory order is unspecified, so the result
    // is only meaningful while a single backup exists.
    fs::path only_backup()
    {
        for (const auto& entry : fs::directory_iterator(m_data / "backups"))
            return entry.path();
        return {};
    }

    // Counts names that contain reason anywhere; passing ".db" counts every database-named file,
    // as the refused-backup test does.
    size_t backups_named(const std::string& reason)
    {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(m_data / "backups"))
            count += entry.path().filename().string().find(reason) != std::string::npos;
        return count;
    }

    // Defaults to the real file operations; failure tests pass a copy with one member replaced.
    vorn::Result<json> restore(const RestoreFileOps& ops = vorn_lib::commands::real_restore_file_ops())
    {
        return restore_database(m_data, m_backup, *m_core, ops);
    }

    fs::path m_program;
    fs::path m_backup;
    std::string m_stamp;
};

} // namespace

// The empty wal_dirty marker lets the test see the restore remove it. The -wal check confirms the
// old row still sits in the log that the restore has to set aside.
TEST_F(RestoreTest, SucceedsWithTheNewDatabaseAndNothingLeftOver)
{
    write_text(m_data / "app.db.wal_dirty", "");
    ASSERT_TRUE(fs::exists(m_data / "app.db-wal"));
    auto result = restore();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (json { { "ok", true } }));
    EXPECT_EQ(probe(), "new");
    EXPECT_TRUE(running());
    EXPECT_FALSE(m_core->blocked());
    EXPECT_FALSE(fs::exists(m_data / "app.db.wal_dirty"));
    EXPECT_FALSE(fs::exists(temporary()));
    EXPECT_FALSE(fs::exists(aside("-wal")));
    EXPECT_FALSE(fs::exists(aside("-shm")));
    // Exactly one before_restore backup shows that the restore saved the current database once
    // before replacing it.
    EXPECT_EQ(backups_named("before_restore"), 1u);
    EXPECT_FALSE(call("system.status").contains("error"));
}

// With the Core stopped, the pre-restore backup cannot be made, so the restore must refuse before
// touching the database.
TEST_F(RestoreTest, RefusedBackupChangesNothing)
{
    vorn_lib::core::stop_core_locked(*m_core);
    auto result = restore();
    ASSERT_FALSE(result);
    // rfind at position 0 is a prefix test: it returns 0 only when the error begins with the given
    // text.
    EXPECT_EQ(result.error().rfind("恢复前备份失败：", 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), std::string("恢复前备份失败：").size()) << "carries the supervisor's message";
    EXPECT_EQ(probe(), "old");
    EXPECT_FALSE(m_core->blocked());
    EXPECT_FALSE(fs::exists(temporary()));
}

// Files the Core could not open are refused before anything happens: no backup is made, the Core is
// never stopped, and the database and its log stay byte for byte as they were.
TEST_F(RestoreTest, UnusableBackupIsRefusedWithEverythingAsItWas)
{
    std::string good = read_text(m_backup);
    // Builds a real SQLite file that differs from the backup only by the given statement and
    // returns its bytes, which the loop later writes back under another name.
    auto sqlite_file = [&](const std::string& name, const std::string& statement) {
        fs::path path = m_data / "backups" / name;
        fs::copy_file(m_backup, path);
        EXPECT_EQ(sql(path, statement), "");
        return read_text(path);
    };
    const std::string refused = "不能恢复这个备份：";
    // Each case gives a file name, its bytes and the expected error. prefix_only marks corruption
    // messages whose tail carries variable detail, so only their start is compared. The
    // user_version 99 case expects both 99 and 1 in its message.
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
        bool prefix_only = false;
    } cases[] = {
        { "garbage", std::string(3000, 'x') + "这不是数据库", refused + "它不是数据库文件" },
        { "zeroed", std::string(good.size(), '\0'), refused + "它不是数据库文件" },
        { "truncated", good.substr(0, good.size() / 2), refused + "文件已损坏（", true },
        { "header only", good.substr(0, 60), refused + "文件已损坏（", true },
        { "empty", "", refused + "文件是空的" },
        { "newer schema", sqlite_file("newer.db", "PRAGMA user_version=99"),
          refused + "它来自更新版本的 Vorn（数据库版本 99，这个版本最高认得 1）" },
        { "not ours", sqlite_file("other.db", "PRAGMA user_version=0"), refused + "它不是 Vorn 的数据库" },
    };

    // The pid, database bytes and log bytes are captured once and compared after every case, so a
    // case that disturbed any of them fails at that case.
    auto pid = m_core->status()["pid"];
    std::string database_bytes = read_text(database());
    std::string log_bytes = read_text(m_data / "app.db-wal");
    ASSERT_FALSE(log_bytes.empty()) << "the old data still waits in the log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is written into backups with a bad- prefix before files_before is taken, so
        // any extra file left by the restore raises the count.
        m_backup = m_data / "backups" / (std::string("bad-") + c.name + ".db");
        write_text(m_backup, c.content);
        auto files_before = backups_named(".db");
        auto result = restore();
        ASSERT_FALSE(result);
        if (c.prefix_only)
            EXPECT_EQ(result.error().rfind(c.expected, 0), 0u) << result.error();
        else
            EXPECT_EQ(result.error(), c.expected);
        EXPECT_TRUE(read_text(database()) == database_bytes);
        EXPECT_TRUE(read_text(m_data / "app.db-wal") == log_bytes);
        EXPECT_EQ(read_text(m_backup), c.content) << "the chosen file is not touched";
        EXPECT_EQ(backups_named(".db"), files_before) << "no backup made, nothing left beside the file";
        EXPECT_FALSE(fs::exists(temporary()));
        EXPECT_EQ(m_core->status()["pid"], pid) << "the Core was never stopped";
        EXPECT_FALSE(m_core->blocked());
        EXPECT_FALSE(call("system.status").contains("error"));
    }
    EXPECT_EQ(probe(), "old");
}

TEST_F(RestoreTest, FailedCopyRestartsTheCoreOnTheOldDatabase)
{
    auto ops = vorn_lib::commands::real_restore_file_ops();
    // The injected copy writes a partial file at the destination before failing, so the test shows
    // that the half-written temporary is removed and the old database is reopened.
    ops.copy = [real = ops.copy](const fs::path& from, const fs::path& to) {
        write_text(to, "half");
        return fail_with(EIO);
    };
    auto result = restore(ops);
    ASSERT_FALSE(result);
    // The error is the bare OS text for EIO, with no step prefix, unlike the rename failures
    // below.
    EXPECT_EQ(result.error(), vorn::os_error_text(EIO));
    EXPECT_FALSE(fs::exists(temporary()));
    EXPECT_TRUE(running());
    EXPECT_FALSE(m_core->blocked());
    EXPECT_EQ(probe(), "old");
}

TEST_F(RestoreTest, FailedCompanionMoveMovesTheOtherOneBack)
{
    ASSERT_TRUE(fs::exists(m_data / "app.db-shm"));
    auto ops = vorn_lib::commands::real_restore_file_ops();
    // Only the -shm move fails, so the -wal file already moved aside must be moved back; the
    // checks on app.db-wal and aside("-wal") confirm it.
    ops.rename = [real = ops.rename](const fs::path& from, const fs::path& to) {
        if (from.filename() == "app.db-shm")
            return fail_with(EACCES);
        return real(from, to);
    };
    auto result = restore(ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "隔离旧 -shm 失败：" + vorn::os_error_text(EACCES));
    EXPECT_TRUE(fs::exists(m_data / "app.db-wal"));
    EXPECT_FALSE(fs::exists(aside("-wal")));
    EXPECT_FALSE(fs::exists(temporary()));
    EXPECT_TRUE(running());
    EXPECT_FALSE(m_core->blocked());
    EXPECT_EQ(probe(), "old");
}

TEST_F(RestoreTest, FailedRenameOverTheDatabasePutsEverythingBack)
{
    auto ops = vorn_lib::commands::real_restore_file_ops();
    // EXDEV is injected only on the rename onto app.db, after both companions went aside. Both
    // must return and the Core must restart on the old data.
    ops.rename = [real = ops.rename](const fs::path& from, const fs::path& to) {
        if (to.filename() == "app.db")
            return fail_with(EXDEV);
        return real(from, to);
    };
    auto result = restore(ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "替换数据库失败：" + vorn::os_error_text(EXDEV));
    EXPECT_TRUE(fs::exists(m_data / "app.db-wal"));
    EXPECT_TRUE(fs::exists(m_data / "app.db-shm"));
    EXPECT_FALSE(fs::exists(temporary()));
    EXPECT_TRUE(running());
    EXPECT_EQ(probe(), "old");
}

TEST_F(RestoreTest, FailedRollbackBlocksTheCoreAndKeepsTheOldLogAside)
{
    auto ops = vorn_lib::commands::real_restore_file_ops();
    // Fails both the replacement and the move of -wal back, so the rollback cannot complete. The
    // Core stays stopped and blocked with the combined message, while the -shm move back still
    // succeeds.
    ops.rename = [real = ops.rename](const fs::path& from, const fs::path& to) {
        if (to.filename() == "app.db" || to.filename() == "app.db-wal")
            return fail_with(EIO);
        return real(from, to);
    };
    auto result = restore(ops);
    ASSERT_FALSE(result);
    // The message joins the replacement error with the rollback error, which names the path that
    // could not be restored and its OS text.
    std::string expected = "替换数据库失败：" + vorn::os_error_text(EIO) + "；且回滚旧库附属文件失败：" +
                           (m_data / "app.db-wal").string() + " (" + vorn::os_error_text(EIO) + ")";
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(m_core->blocked(), std::optional<std::string>(expected));
    EXPECT_FALSE(running());
    EXPECT_TRUE(fs::exists(m_data / "app.db-shm")) << "the other companion went back";
    EXPECT_FALSE(fs::exists(temporary()));

    // Nothing is lost: the old log waits beside the database and brings the old data back.
    ASSERT_TRUE(fs::exists(aside("-wal")));
    // Moving the kept log back by hand shows the old row survives the failed rollback.
    fs::rename(aside("-wal"), m_data / "app.db-wal");
    EXPECT_EQ(probe(), "old");

    // Holds op_lock around spawn; a blocked Core refuses to start and returns the block message as
    // its error.
    std::lock_guard lock(m_core->op_lock());
    auto start = m_core->spawn();
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error(), expected);
}

TEST_F(RestoreTest, MarkerThatCannotBeRemovedBlocksWithTheNewDatabaseInPlace)
{
    // A directory in place of the marker makes its removal fail with EISDIR after the database was
    // already replaced. The result is a blocked Core with the new data in place and the old log
    // still aside.
    write_text(m_data / "app.db.wal_dirty" / "inside", "x");
    auto result = restore();
    ASSERT_FALSE(result);
    std::string expected = "已替换数据库，但清除旧 WAL 恢复标记失败：" + vorn::os_error_text(EISDIR);
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(m_core->blocked(), std::optional<std::string>(expected));
    EXPECT_FALSE(running());
    EXPECT_TRUE(fs::exists(aside("-wal"))) << "the old log stays aside";
    EXPECT_EQ(probe(), "new");
    // While the Core is blocked, calls are answered with the block message as the error message.
    auto refused = call("system.status");
    EXPECT_EQ(refused["error"]["message"], expected);
}

TEST_F(RestoreTest, FailedStartLeavesTheRestoredDatabaseAndAStoppedCore)
{
    auto ops = vorn_lib::commands::real_restore_file_ops();
    // Deleting the copied Core just as the marker is removed makes the restart fail after the
    // replacement is complete; this is why SetUp runs a copy instead of the build output.
    ops.remove = [real = ops.remove, program = m_program](const fs::path& path) {
        if (path.filename() == "app.db.wal_dirty")
            fs::remove(program);
        return real(path);
    };
    auto result = restore(ops);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("找不到 Vorn Core。", 0), 0u) << result.error();
    EXPECT_FALSE(running());
    // A failed start is not a block: the Core is only stopped, and no aside log remains.
    EXPECT_FALSE(m_core->blocked());
    EXPECT_EQ(probe(), "new");
    EXPECT_FALSE(fs::exists(aside("-wal")));
}

TEST_F(RestoreTest, TwoRestoresRunOneAfterTheOther)
{
    std::vector<vorn::Result<json>> results(2);
    // Both restores must succeed, each making its own before_restore backup, which shows the
    // second ran after the first finished.
    std::thread first([&] { results[0] = restore(); });
    std::thread second([&] { results[1] = restore(); });
    first.join();
    second.join();
    EXPECT_TRUE(results[0]) << results[0].error();
    EXPECT_TRUE(results[1]) << results[1].error();
    EXPECT_EQ(backups_named("before_restore"), 2u);
    EXPECT_EQ(probe(), "new");
}

// Restarts and calls from the pages while a restore runs: the restore's own stop and start are never
// interleaved with a restart, and whichever way the race goes the Core ends up running on a whole
// database (ThreadSanitizer runs this too).
TEST_F(RestoreTest, RestartsAndCallsDuringARestoreLeaveARunningCoreOnAWholeDatabase)
{
    // Cleared once the restore returns, ending both helper loops so they can be joined.
    std::atomic<bool> restoring { true };
    std::vector<std::thread> others;
    others.emplace_back([&] {
        // From the moment the restore's own backup is being written, restart over and over.
        while (restoring && backups_named("before_restore") == 0)
            std::this_thread::sleep_for(1ms);
        while (restoring) {
            (void)vorn_lib::core::restart_core_locked(*m_core);
            (void)m_core->call("system.status", json::object(), 20s);
        }
    });
    // Issues status calls through the same Core object, racing with the restore's stop and start.
    others.emplace_back([&] {
        while (restoring)
            (void)m_core->call("system.status", json::object(), 20s);
    });
    auto result = restore();
    restoring = false;
    for (auto& thread : others)
        thread.join();

    // A restart may still stop the Core while that backup is written; then nothing was restored.
    if (result)
        EXPECT_EQ(probe(), "new");
    else
        EXPECT_EQ(result.error().rfind("恢复前备份失败：", 0), 0u) << result.error();
    // Whichever branch ran, the Core must be running and unblocked, and the temporary must be
    // gone.
    EXPECT_FALSE(m_core->blocked());
    ASSERT_TRUE(running());
    EXPECT_FALSE(call("system.status").contains("error"));
    EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(RestoreTest, TheCommandChecksThePathAndRestores)
{
    // A byte-identical copy outside the backups directory is refused as permission_denied, so the
    // probe can only read 'new' because of the first pass.
    auto outside = m_dir / "outside.db";
    fs::copy_file(m_backup, outside);
    for (const auto& [path, ok] : { std::pair { m_backup.string(), true }, std::pair { outside.string(), false } }) {
        auto page = page_call("restore_backup", json { { "path", path } });
        ASSERT_TRUE(vorn_lib::invoke_handler(*m_app, page.invoke));
        ASSERT_TRUE(page.wait(60s));
        EXPECT_EQ(page.answer.get().ok, ok) << page.answer.get().text();
        if (!ok) {
            EXPECT_EQ(page.answer.get().text(), "permission_denied");
        }
    }
    EXPECT_EQ(probe(), "new");
}

TEST_F(RestoreTest, CoreCallPassesTheAnswerThroughAndRefusesReservedMethods)
{
    // Each run issues core_call through invoke_handler and returns the settled answer; the
    // reserved methods below are refused before reaching the Core.
    auto run = [&](json args) {
        auto page = page_call("core_call", std::move(args));
        EXPECT_TRUE(vorn_lib::invoke_handler(*m_app, page.invoke));
        EXPECT_TRUE(page.wait(30s));
        return page.answer.get();
    };
    for (const char* method : { "secret.get", "system.registerPaths" }) {
        auto refused = run(json { { "method", method }, { "params", { { "ref", "x" } } } });
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text(), "permission_denied");
    }
    auto status = run(json { { "method", "system.status" } });
    ASSERT_TRUE(status.ok);
    EXPECT_TRUE(status.value.contains("result")) << status.value.dump();
    EXPECT_EQ(status.value["jsonrpc"], "2.0");

    auto unknown = run(json { { "method", "secrets.list" }, { "params", nullptr } });
    // An unknown method still comes back as an ok answer that carries the Core's JSON-RPC error.
    ASSERT_TRUE(unknown.ok) << "a Core error is an answer, not a rejection";
    EXPECT_TRUE(unknown.value.contains("error"));

    vorn_lib::core::stop_core_locked(*m_core);
    auto stopped = run(json { { "method", "system.status" } });
    ASSERT_TRUE(stopped.ok);
    // After a stop, the answer's error data carries code core_exited, instead of the command
    // itself failing.
    EXPECT_EQ(stopped.value["error"]["data"]["code"], "core_exited");

    // core_restart answers with the new pid and a null error, after which status works again.
    auto restart = page_call("core_restart", json::object());
    ASSERT_TRUE(vorn_lib::invoke_handler(*m_app, restart.invoke));
    ASSERT_TRUE(restart.wait());
    ASSERT_TRUE(restart.answer.get().ok) << restart.answer.get().text();
    EXPECT_GT(restart.answer.get().value["pid"].get<uint64_t>(), 0u);
    EXPECT_TRUE(restart.answer.get().value["error"].is_null());
    EXPECT_TRUE(run(json { { "method", "system.status" } }).value.contains("result"));
}

#endif
