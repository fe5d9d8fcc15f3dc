/*
 * Wraps one SQLite connection. open configures it, and prepared finds or compiles a cached
 * statement and binds its arguments. execute, query, scalar and each_row step that statement, then
 * reset it for reuse, turning failures into internal CoreErrors with SQLite's message. begin,
 * commit and rollback serve the nested transaction template, and changed either queues an event
 * until the outer commit or sends it at once.
 */
#include "kernel/database.hpp"

#include <cctype>
#include <cstring>

namespace vorn_core {

SqlValue SqlValue::from_json(const json& value)
{
    if (value.is_boolean())
        return SqlValue(value.get<bool>());
    // Integers are tested before the general number case, which also matches them, so whole
    // numbers bind as INTEGER rather than REAL.
    if (value.is_number_integer())
        return SqlValue(value.get<long long>());
    if (value.is_number())
        return SqlValue(value.get<double>());
    if (value.is_string())
        return SqlValue(value.get<std::string>());
    return SqlValue();
}

Database::Database(sqlite3* connection)
    : m_connection(connection)
{
}

namespace {

// A "file:" URI for a path: characters other than letters, digits and "/._-~" percent-encoded.
std::string file_uri(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char character : path) {
        // The zero check is needed because strchr also finds the terminating NUL. Encoding
        // characters such as '?' and '#' keeps them from being read as the URI's query or
        // fragment.
        if (std::isalnum(character) || (character != 0 && std::strchr("/._-~", character))) {
            uri += static_cast<char>(character);
            continue;
        }
        uri += '%';
        uri += digits[character >> 4];
        uri += digits[character & 0xF];
    }
    return uri;
}

} // namespace

CoreResult<std::unique_ptr<Database>> Database::open(const std::string& path, Mode mode)
{
    sqlite3* connection = nullptr;
    // NOMUTEX drops SQLite's own per-connection locking, which matches use from a single thread.
    int flags = SQLITE_OPEN_NOMUTEX
        | (mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY);
    std::string name = path;
    if (mode == Mode::Immutable) {
        flags |= SQLITE_OPEN_URI;
        name = file_uri(path) + "?immutable=1";
    }
    int status = sqlite3_open_v2(name.c_str(), &connection, flags, nullptr);
    // The wrapper takes the handle before the status check, so a connection that sqlite3_open_v2
    // allocated despite failing is still closed.
    std::unique_ptr<Database> database(new Database(connection));
    if (status != SQLITE_OK) {
        std::string reason = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(status);
        return internal_error(reason);
    }
    // A locked database is retried for up to 5 seconds before a statement fails as busy.
    sqlite3_busy_timeout(connection, 5000);
    sqlite3_extended_result_codes(connection, 1);
    return database;
}

std::string Database::last_error() const
{
    return sqlite3_errmsg(m_connection.get());
}

std::int64_t Database::changes() const
{
    return sqlite3_changes64(m_connection.get());
}

CoreResult<void> Database::exec(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_connection.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : last_error();
        sqlite3_free(message);
        return internal_error(text);
    }
    return {};
}

CoreResult<sqlite3_stmt*> Database::prepared(const std::string& sql, const SqlArgs& args)
{
    auto found = m_statements.find(sql);
    sqlite3_stmt* statement = nullptr;
    if (found != m_statements.end()) {
        statement = found->second.get();
        // A cached statement keeps its state and bindings from the last run, so it is reset and
        // cleared before the new arguments are bound.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    } else {
        if (sqlite3_prepare_v3(m_connection.get(), sql.c_str(), static_cast<int>(sql.size()),
                SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
            != SQLITE_OK)
            return internal_error(last_error());
        m_statements.emplace(sql, std::unique_ptr<sqlite3_stmt, StatementDeleter>(statement));
    }
    for (std::size_t index = 0; index < args.size(); ++index) {
        const SqlValue& value = args[index];
        int position = static_cast<int>(index + 1);
        switch (value.type) {
        case SqlValue::Type::Null:
            sqlite3_bind_null(statement, position);
            break;
        case SqlValue::Type::Integer:
            sqlite3_bind_int64(statement, position, value.integer);
            break;
        case SqlValue::Type::Real:
            sqlite3_bind_double(statement, position, value.real);
            break;
        case SqlValue::Type::Text:
            // SQLITE_TRANSIENT makes SQLite copy the text, since the args vector may be gone
            // before the statement steps.
            sqlite3_bind_text(statement, position, value.text.data(), static_cast<int>(value.text.size()),
                SQLITE_TRANSIENT);
            break;
        }
    }
    // The statement stays owned by m_statements; the caller only borrows it.
    return statement;
}

static json column_value(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    default:
        // BLOB and NULL columns both become JSON null.
        return nullptr;
    }
}

CoreResult<void> Database::execute(const std::string& sql, const SqlArgs& args)
{
    sqlite3_stmt* statement = CORE_TRY(prepared(sql, args));
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    // The error text is read before sqlite3_reset, so it describes the failing step.
    std::string error = status == SQLITE_DONE ? "" : last_error();
    sqlite3_reset(statement);
    if (!error.empty())
        return internal_error(error);
    return {};
}

CoreResult<std::vector<json>> Database::query(const std::string& sql, const SqlArgs& args)
{
    sqlite3_stmt* statement = CORE_TRY(prepared(sql, args));
    std::vector<json> rows;
    int columns = sqlite3_column_count(statement);
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        json row = json::object();
        for (int column = 0; column < columns; ++column)
            row[sqlite3_column_name(statement, column)] = column_value(statement, column);
        rows.push_back(std::move(row));
    }
    std::string error = status == SQLITE_DONE ? "" : last_error();
    sqlite3_reset(statement);
    if (!error.empty())
        return internal_error(error);
    return rows;
}

CoreResult<std::optional<json>> Database::query_one(const std::string& sql, const SqlArgs& args)
{
    auto rows = CORE_TRY(query(sql, args));
    if (rows.empty())
        return std::optional<json>();
    return std::optional<json>(std::move(rows.front()));
}

CoreResult<json> Database::scalar(const std::string& sql, const SqlArgs& args)
{
    sqlite3_stmt* statement = CORE_TRY(prepared(sql, args));
    json value = nullptr;
    // The statement is stepped only once; any further rows are ignored.
    int status = sqlite3_step(statement);
    if (status == SQLITE_ROW)
        value = column_value(statement, 0);
    std::string error = (status == SQLITE_ROW || status == SQLITE_DONE) ? "" : last_error();
    sqlite3_reset(statement);
    if (!error.empty())
        return internal_error(error);
    return value;
}

CoreResult<void> Database::begin()
{
    m_pending_changes.clear();
    // IMMEDIATE takes the write lock at the start, so lock waits happen here rather than at a
    // later write inside the body.
    return exec("BEGIN IMMEDIATE");
}

CoreResult<void> Database::commit()
{
    CORE_TRY_VOID(exec("COMMIT"));
    // The list is moved out before the listener runs, so the next transaction starts empty. If
    // COMMIT fails, the changes stay until rollback clears them.
    auto changes = std::move(m_pending_changes);
    m_pending_changes.clear();
    if (m_change_listener)
        for (const auto& change : changes)
            m_change_listener(change);
    return {};
}

void Database::rollback()
{
    m_pending_changes.clear();
    // Autocommit is checked first because SQLite may already have ended the transaction after some
    // errors, and a ROLLBACK with none open would fail.
    if (!sqlite3_get_autocommit(m_connection.get()))
        (void)exec("ROLLBACK");
}

void Database::changed(const std::string& table, json ids, const std::string& source)
{
    json change = { { "table", table }, { "ids", std::move(ids) }, { "source", source } };
    // Outside any transaction, the change is announced at once.
    if (m_depth > 0) {
        m_pending_changes.push_back(std::move(change));
        return;
    }
    if (m_change_listener)
        m_change_listener(change);
}

} // namespace vorn_core
