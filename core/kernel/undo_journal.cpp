/*
 * Journals the row images of undoable writes and replays them backwards. record_undo stores each
 * changed row's before and after images as one JSON list in undo_journal, with an expiry
 * k_undo_window_ms after now. undo_write runs in one transaction: it reloads the entry and refuses
 * it when it is missing, already undone, expired or malformed. It then requires every row to still
 * equal its after image, restores the rows in reverse order, and marks the entry undone before
 * reporting the touched tables. Table names from the journal reach SQL text only after
 * undoable_table accepts them, and column names only after they match the table's real columns.
 */
#include "kernel/undo_journal.hpp"

#include <set>

#include "kernel/clock.hpp"
#include "util/bounded_json.hpp"

namespace vorn_core {

namespace {

// Tables whose rows undo may restore; the journal is data, so its table names are checked.
bool undoable_table(const std::string& table)
{
    static const std::set<std::string> tables { "terms", "cards", "documents", "status_logs" };
    return tables.contains(table);
}

CoreResult<std::set<std::string>> table_columns(Database& database, const std::string& table)
{
    // The table name is a bound argument here. The returned set is used to refuse any journalled
    // column the table does not have, before that name is put into SQL text.
    auto rows = CORE_TRY(database.query("SELECT name FROM pragma_table_info(?)", { table }));
    std::set<std::string> columns;
    for (const auto& row : rows)
        columns.insert(row["name"].get<std::string>());
    return columns;
}

std::string quoted(const std::string& name)
{
    // Callers pass only names that undoable_table or the column set has already accepted.
    return "\"" + name + "\"";
}

CoreResult<void> restore_row(Database& database, const RowChange& change, const json& current)
{
    // A null before image means the write created the row, so undoing it deletes the row.
    if (change.before.is_null())
        return database.execute("DELETE FROM " + quoted(change.table) + " WHERE id = ?", { change.id });
    auto columns = CORE_TRY(table_columns(database, change.table));
    std::string names;
    std::string marks;
    std::string assignments;
    SqlArgs values;
    // Every column of the before image is written back. An unknown column aborts the undo, and
    // since this runs inside undo_write's transaction, no earlier restore is kept.
    for (const auto& [name, value] : change.before.items()) {
        if (!columns.contains(name))
            return internal_error("撤销记录里有不认识的列：" + name);
        names += (names.empty() ? "" : ", ") + quoted(name);
        marks += marks.empty() ? "?" : ", ?";
        assignments += (assignments.empty() ? "" : ", ") + quoted(name) + " = ?";
        values.push_back(SqlValue::from_json(value));
    }
    // current equals the after image at this point, so null means the write deleted the row: it is
    // inserted again with its before columns. Otherwise it is updated in place.
    if (current.is_null())
        return database.execute("INSERT INTO " + quoted(change.table) + " (" + names + ") VALUES (" + marks + ")", values);
    values.push_back(change.id);
    return database.execute("UPDATE " + quoted(change.table) + " SET " + assignments + " WHERE id = ?", values);
}

} // namespace

// The table is checked first because its name goes into the query text. A missing row answers
// null, which matches a null after image.
CoreResult<json> read_row(Database& database, const std::string& table, const std::string& id)
{
    if (!undoable_table(table))
        return internal_error("不能撤销这个表：" + table);
    auto row = CORE_TRY(database.query_one("SELECT * FROM " + quoted(table) + " WHERE id = ?", { id }));
    return row ? *row : json(nullptr);
}

CoreResult<json> record_undo(Database& database, const std::string& tool, const std::vector<RowChange>& changes)
{
    json list = json::array();
    for (const auto& change : changes)
        list.push_back({ { "table", change.table }, { "id", change.id }, { "before", change.before },
            { "after", change.after } });
    // The expiry is absolute: a write journalled at now = 1,000,000 ms expires at 1,600,000 ms.
    std::string id = new_uuid_v7();
    std::int64_t now = now_ms();
    std::int64_t expires = now + k_undo_window_ms;
    CORE_TRY_VOID(database.execute(
        "INSERT INTO undo_journal (id, tool, changes, created_at, expires_at) VALUES (?, ?, ?, ?, ?)",
        { id, tool, vorn::dump_json(list), now, expires }));
    return json { { "undo_id", id }, { "expires_at", expires } };
}

CoreResult<json> undo_write(Database& database, const std::string& undo_id)
{
    return database.transaction([&]() -> CoreResult<json> {
        auto entry = CORE_TRY(database.query_one(
            "SELECT tool, changes, expires_at, undone_at FROM undo_journal WHERE id = ?", { undo_id }));
        if (!entry)
            return not_found("找不到这次操作");
        // The refusals come in a fixed order: unknown id, then already undone, then expired. The
        // comparison is strict, so an undo at exactly expires_at is still allowed.
        if (!(*entry)["undone_at"].is_null())
            return conflict("已经撤销过了");
        if (now_ms() > (*entry)["expires_at"].get<std::int64_t>())
            return conflict("超过撤销时限");
        std::string tool = (*entry)["tool"].get<std::string>();
        // Any content that does not parse to an array is refused as not undoable. Each item must
        // also name an allowed table and a string id.
        json list = vorn::parse_bounded_json((*entry)["changes"].get<std::string>()).value;
        if (!list.is_array())
            return conflict("这个操作不能撤销：" + tool);

        std::vector<RowChange> changes;
        for (const auto& item : list) {
            if (!item.is_object() || !item["table"].is_string() || !item["id"].is_string()
                || !undoable_table(item["table"].get<std::string>()))
                return conflict("这个操作不能撤销：" + tool);
            changes.push_back({ item["table"].get<std::string>(), item["id"].get<std::string>(), item["before"],
                item["after"] });
        }
        // Every row must still be as the write left it; a later change would be lost otherwise.
        std::vector<json> current_rows;
        for (const auto& change : changes) {
            json current = CORE_TRY(read_row(database, change.table, change.id));
            if (current != change.after)
                return conflict("这个操作不能撤销：" + tool);
            current_rows.push_back(std::move(current));
        }
        std::map<std::string, json> touched;
        // Restores rows in the reverse of their recorded order and groups the restored ids by
        // table for the change notice.
        for (std::size_t index = changes.size(); index-- > 0;) {
            CORE_TRY_VOID(restore_row(database, changes[index], current_rows[index]));
            auto& ids = touched[changes[index].table];
            if (ids.is_null())
                ids = json::array();
            ids.push_back(changes[index].id);
        }
        // Marking undone_at inside the same transaction means a second undo of this id gets
        // "already undone". database.changed is called once per table, only after every restore
        // has succeeded.
        CORE_TRY_VOID(database.execute("UPDATE undo_journal SET undone_at = ? WHERE id = ?", { now_ms(), undo_id }));
        for (auto& [table, ids] : touched)
            database.changed(table, ids);
        return json { { "ok", true } };
    });
}

} // namespace vorn_core
