/*
 * Replaces the database with a backup while the Core is stopped. restore_database serializes
 * restores, checks the backup, asks the running Core for a pre-restore backup, then takes the
 * Core's operation lock and hands the file steps to LockedRestore. LockedRestore works through the
 * RestoreFileOps it is given and records each companion it moves aside in m_moved, so roll_back
 * can rename them back. It then either restarts the Core or blocks it with the error text.
 */
#include "commands/restore_database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "commands/backup_check.hpp"
#include "core/core_process.hpp"
#include "util/io_error.hpp"

namespace vorn_lib::commands {
namespace {

namespace fs = std::filesystem;

// The limit on the Core's answer to the pre-restore system.backup call is 60 000 ms, one minute.
constexpr std::chrono::milliseconds backup_timeout { 60'000 };
constexpr const char* companion_suffixes[] = { "-wal", "-shm" };

std::mutex& restore_lock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<uint64_t>& restore_counter()
{
    // Starts at 1, and fetch_add hands out the current value. So the first restore of a process
    // uses n = 1, and next_restore_stamp's load reports the value the next restore will get.
    static std::atomic<uint64_t> counter { 1 };
    return counter;
}

std::string stamp_of(uint64_t n)
{
    // With process id 4321 and n = 1, this gives "4321.1", which names this restore's temporary
    // and moved-aside files.
    return fmt::format("{}.{}", ::getpid(), n);
}

std::string io_text(const std::error_code& error)
{
    return vorn::os_error_text(error.value());
}

std::error_code errno_code()
{
    // Must run right after the failing call, before anything else can overwrite errno; fsync_path
    // reads it before close for this reason.
    return std::error_code(errno, std::generic_category());
}

std::error_code fsync_path(const fs::path& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno_code();
    std::error_code error;
    if (::fsync(fd) != 0)
        error = errno_code();
    ::close(fd);
    return error;
}

std::error_code copy_and_flush(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        return error;
    // The copy must be on the medium before it is renamed over the database.
    return fsync_path(to, O_RDONLY);
}

std::error_code rename_path(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return errno_code();
    return {};
}

std::error_code remove_path(const fs::path& path)
{
    // A missing file counts as removed, so removing a temporary file or a marker that never
    // existed succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno_code();
    return {};
}

std::string backup_error_message(const vorn::json& answer)
{
    // Only called after the answer was seen to contain "error". A missing or non-string message
    // yields an empty text.
    const auto& error = answer["error"];
    if (error.is_object()) {
        auto message = error.find("message");
        if (message != error.end() && message->is_string())
            return message->get<std::string>();
    }
    return {};
}

// The steps that run under op_lock; the caller holds it.
class LockedRestore {
public:
    LockedRestore(const fs::path& data_dir, const fs::path& backup, const std::string& stamp, core::CoreProcess& core,
                  const RestoreFileOps& ops)
        : m_database(data_dir / "app.db")
        , m_marker(data_dir / "app.db.wal_dirty")
        , m_temporary(data_dir / fmt::format("app.db.restore.{}.tmp", stamp))
        , m_backup(backup)
        , m_stamp(stamp)
        , m_core(core)
        , m_ops(ops)
    {
    }

    vorn::Result<vorn::json> run()
    {
        // Stopped before any file is touched, so the Core cannot write the database or its
        // companions during the swap.
        m_core.stop();
        if (auto error = m_ops.copy(m_backup, m_temporary)) {
            (void)m_ops.remove(m_temporary);
            (void)m_core.spawn();
            return vorn::make_error(io_text(error));
        }
        for (const char* suffix : companion_suffixes) {
            // For stamp 4321.1, app.db-wal moves to app.db-wal.restore.4321.1.
            fs::path companion = m_database.native() + suffix;
            fs::path aside = fmt::format("{}{}.restore.{}", m_database.native(), suffix, m_stamp);
            auto error = m_ops.rename(companion, aside);
            // A companion that does not exist needs no moving and is not recorded for rollback.
            if (error == std::errc::no_such_file_or_directory)
                continue;
            if (error) {
                (void)m_ops.remove(m_temporary);
                return roll_back(fmt::format("隔离旧 {} 失败：{}", suffix, io_text(error)));
            }
            m_moved.emplace_back(companion, aside);
        }
        if (auto error = m_ops.rename(m_temporary, m_database)) {
            (void)m_ops.remove(m_temporary);
            return roll_back(fmt::format("替换数据库失败：{}", io_text(error)));
        }
        (void)fsync_path(m_database.parent_path(), O_RDONLY | O_DIRECTORY);
        if (auto error = m_ops.remove(m_marker))
            return block(fmt::format("已替换数据库，但清除旧 WAL 恢复标记失败：{}", io_text(error)));
        for (const auto& [companion, aside] : m_moved)
            (void)m_ops.remove(aside);
        // A spawn failure becomes the command's error, even though the files were already swapped.
        VORN_TRY_VOID(m_core.spawn());
        return vorn::json { { "ok", true } };
    }

private:
    vorn::Result<vorn::json> roll_back(const std::string& message)
    {
        auto [failed, text] = rollback_moved_files(m_moved, message, m_ops);
        // When companions could not be renamed back, the old database lacks some of them, so the
        // Core is blocked rather than restarted.
        if (failed)
            return block(text);
        (void)m_core.spawn();
        return vorn::make_error(message);
    }

    vorn::Result<vorn::json> block(const std::string& message)
    {
        m_core.block(message);
        return vorn::make_error(message);
    }

    fs::path m_database;
    fs::path m_marker;
    fs::path m_temporary;
    fs::path m_backup;
    std::string m_stamp;
    core::CoreProcess& m_core;
    const RestoreFileOps& m_ops;
    MovedFiles m_moved;
};

} // namespace

RestoreFileOps real_restore_file_ops()
{
    return { copy_and_flush, rename_path, remove_path };
}

std::pair<bool, std::string> rollback_moved_files(const MovedFiles& moved, const std::string& message,
                                                  const RestoreFileOps& ops)
{
    std::vector<std::string> failures;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const auto& [companion, aside] = *it;
        if (auto error = ops.rename(aside, companion))
            failures.push_back(fmt::format("{} ({})", companion.native(), io_text(error)));
    }
    if (failures.empty())
        return { false, message };
    return { true, fmt::format("{}；且回滚旧库附属文件失败：{}", message, fmt::join(failures, "；")) };
}

std::string next_restore_stamp()
{
    return stamp_of(restore_counter().load());
}

vorn::Result<vorn::json> restore_database(const fs::path& data_dir, const fs::path& backup, core::CoreProcess& core,
                                          const RestoreFileOps& ops)
{
    // Held from the check through the swap, so a second restore waits for the first, including its
    // pre-restore backup.
    std::lock_guard restore_guard(restore_lock());
    // A file the Core cannot open would leave it unable to start, and with no running Core to make the
    // backup that a second restore needs: refuse it while nothing has changed yet.
    VORN_TRY_VOID(check_backup_file(backup));

    auto answer = core.call("system.backup", vorn::json { { "reason", "before_restore" } }, backup_timeout);
    if (answer.is_object() && answer.contains("error"))
        return vorn::make_error(fmt::format("恢复前备份失败：{}", backup_error_message(answer)));

    std::string stamp = stamp_of(restore_counter().fetch_add(1));
    std::lock_guard op_guard(core.op_lock());
    return LockedRestore(data_dir, backup, stamp, core, ops).run();
}

} // namespace vorn_lib::commands
