#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "kernel/core_error.hpp"

namespace vorn_core {

// One bound SQL parameter.
struct SqlValue {
    enum class Type { Null, Integer, Real, Text } type = Type::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;

    SqlValue() = default;
    SqlValue(std::nullptr_t) { }
    SqlValue(int value) : type(Type::Integer), integer(value) { }
    SqlValue(long value) : type(Type::Integer), integer(value) { }
    SqlValue(long long value) : type(Type::Integer), integer(value) { }
    SqlValue(bool value) : type(Type::Integer), integer(value ? 1 : 0) { }
    SqlValue(double value) : type(Type::Real), real(value) { }
    SqlValue(std::string value) : type(Type::Text), text(std::move(value)) { }
    SqlValue(const char* value) : type(Type::Text), text(value) { }
    template <typename T>
    SqlValue(const std::optional<T>& value)
    {
        if (value)
            *this = SqlValue(*value);
    }
    // A JSON scalar: numbers, texts and booleans map to their SQL kind, anything else to null.
    static SqlValue from_json(const json& value);
};

using SqlArgs = std::vector<SqlValue>;

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
struct ConnectionDeleter {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};

// One SQLite connection with cached statements. Not thread-safe: the owner uses it from one thread only
// (the database queue). Transactions nest: an inner one joins the outer one. Changes announced inside a
// transaction become `data.changed` events after the outermost COMMIT, and are dropped on ROLLBACK.
class Database {
public:
    // Immutable: read-only, for a file that nobody changes while it is open (it is replaced by a rename),
    // so SQLite skips file locks and journal checks on every statement.
    enum class Mode { ReadWrite, ReadOnly, Immutable };

    static CoreResult<std::unique_ptr<Database>> open(const std::string& path, Mode mode);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    CoreResult<void> exec(const std::string& sql);
    CoreResult<void> execute(const std::string& sql, const SqlArgs& args = {});
    CoreResult<std::vector<json>> query(const std::string& sql, const SqlArgs& args = {});
    CoreResult<std::optional<json>> query_one(const std::string& sql, const SqlArgs& args = {});
    // Calls on_row with the statement at each row, without building JSON rows; for hot loops over many.
    template <typename OnRow>
    CoreResult<void> each_row(const std::string& sql, const SqlArgs& args, OnRow&& on_row);
    // The first column of the first row, or null.
    CoreResult<json> scalar(const std::string& sql, const SqlArgs& args = {});
    std::int64_t changes() const;

    template <typename Body>
    auto transaction(Body&& body) -> decltype(body());

    bool in_transaction() const { return m_depth > 0; }

    // Announces a write; emitted as `data.changed` {table, ids, source} after the commit.
    void changed(const std::string& table, json ids, const std::string& source = "ui");
    void set_change_listener(std::function<void(const json&)> listener) { m_change_listener = std::move(listener); }

    sqlite3* handle() const { return m_connection.get(); }
    std::string last_error() const;

private:
    explicit Database(sqlite3* connection);

    CoreResult<sqlite3_stmt*> prepared(const std::string& sql, const SqlArgs& args);
    CoreResult<void> begin();
    CoreResult<void> commit();
    void rollback();

    std::unique_ptr<sqlite3, ConnectionDeleter> m_connection;
    std::map<std::string, std::unique_ptr<sqlite3_stmt, StatementDeleter>> m_statements;
    int m_depth = 0;
    std::vector<json> m_pending_changes;
    std::function<void(const json&)> m_change_listener;
};

template <typename OnRow>
CoreResult<void> Database::each_row(const std::string& sql, const SqlArgs& args, OnRow&& on_row)
{
    sqlite3_stmt* statement = CORE_TRY(prepared(sql, args));
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW)
        on_row(statement);
    std::string error = status == SQLITE_DONE ? "" : last_error();
    sqlite3_reset(statement);
    if (!error.empty())
        return internal_error(error);
    return {};
}

template <typename Body>
auto Database::transaction(Body&& body) -> decltype(body())
{
    if (m_depth > 0) {
        ++m_depth;
        auto result = body();
        --m_depth;
        return result;
    }
    if (auto started = begin(); !started)
        return tl::unexpected(started.error());
    ++m_depth;
    auto result = body();
    --m_depth;
    if (!result) {
        rollback();
        return result;
    }
    if (auto committed = commit(); !committed) {
        rollback();
        return tl::unexpected(committed.error());
    }
    return result;
}

} // namespace vorn_core
