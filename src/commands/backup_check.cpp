/*
 * Decides whether a file may be restored as a backup, and returns an error whose text gives the
 * reason when it may not. The checks run cheapest first: a readable, non-empty size, then a
 * read-only immutable SQLite open, then an integrity quick_check, then a user_version between 1
 * and the app's schema version. unique_ptr deleters hold the database and statement handles, so
 * every early return closes them.
 */
#include "commands/backup_check.hpp"

#include <sqlite3.h>

#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "util/app_schema_version.hpp"

namespace vorn_lib::commands {
namespace {

struct DatabaseClose {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseClose>;

struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

vorn::Error refused(const std::string& reason)
{
    return vorn::make_error("不能恢复这个备份：" + reason);
}

vorn::Error refused_by_sqlite(sqlite3* database)
{
    // Masking with 0xff reduces an extended result code to its primary code, so extended forms of
    // NOTADB and CORRUPT land in their cases.
    switch (sqlite3_errcode(database) & 0xff) {
    case SQLITE_NOTADB:
        return refused("它不是数据库文件");
    case SQLITE_CORRUPT:
        return refused(fmt::format("文件已损坏（{}）", sqlite3_errmsg(database)));
    default:
        return refused(fmt::format("读不出来（{}）", sqlite3_errmsg(database)));
    }
}

// A URI keeps SQLite from reading a '?' or '#' in the path as the start of parameters.
std::string immutable_uri(const std::filesystem::path& path)
{
    std::string uri = "file:";
    for (char c : path.native()) {
        // These characters are percent-encoded so URI parsing neither ends the path early nor
        // decodes a literal "%": "/b/x?1.db" becomes "file:/b/x%3F1.db?immutable=1".
        if (c == '?' || c == '#' || c == '%')
            uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            uri += c;
    }
    // Immutable: no lock, no journal or log beside the file, so the backups folder stays as it is.
    return uri + "?immutable=1";
}

// A one-statement query stepped to its first row.
vorn::Result<StatementPtr> first_row(sqlite3* database, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &raw, nullptr) != SQLITE_OK)
        return refused_by_sqlite(database);
    StatementPtr statement(raw);
    // Refuses unless the statement yields a row, so an error and an empty result are treated
    // alike.
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        return refused_by_sqlite(database);
    return statement;
}

} // namespace

vorn::Result<void> check_backup_file(const std::filesystem::path& backup)
{
    std::error_code error;
    auto size = std::filesystem::file_size(backup, error);
    if (error)
        return refused(fmt::format("读不出来（{}）", error.message()));
    // SQLite would read an empty file as an empty database.
    if (size == 0)
        return refused("文件是空的");

    sqlite3* raw = nullptr;
    int status = sqlite3_open_v2(immutable_uri(backup).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // The handle is owned even when the open fails, since SQLite can return a handle alongside an
    // error, and its message feeds refused_by_sqlite.
    DatabasePtr database(raw);
    if (status != SQLITE_OK)
        return refused_by_sqlite(database.get());

    // quick_check(1) reports at most one problem, and a sound file yields the single row "ok".
    auto check = VORN_TRY(first_row(database.get(), "PRAGMA quick_check(1)"));
    auto verdict = sqlite3_column_text(check.get(), 0);
    std::string text = verdict ? reinterpret_cast<const char*>(verdict) : "";
    if (text != "ok")
        return refused(fmt::format("文件已损坏（{}）", text));
    auto schema = VORN_TRY(first_row(database.get(), "PRAGMA user_version"));
    int version = sqlite3_column_int(schema.get(), 0);
    // user_version is 0 unless it was set, so a SQLite file the app never stamped is refused.
    if (version < 1)
        return refused("它不是 Vorn 的数据库");
    if (version > vorn::app_schema_version)
        return refused(fmt::format("它来自更新版本的 Vorn（数据库版本 {}，这个版本最高认得 {}）", version,
                                   vorn::app_schema_version));
    return {};
}

} // namespace vorn_lib::commands
