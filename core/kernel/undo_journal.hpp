#pragma once

#include <string>
#include <vector>

#include "kernel/database.hpp"

namespace vorn_core {

// One row touched by an undoable write: its image before (null when the write created it) and after.
struct RowChange {
    std::string table;
    std::string id;
    json before;
    json after;
};

// The whole row with this id as a JSON object, or null.
CoreResult<json> read_row(Database& database, const std::string& table, const std::string& id);

// Journals an undoable write and answers its `UndoReceipt` {undo_id, expires_at}. Runs inside the
// write's transaction.
CoreResult<json> record_undo(Database& database, const std::string& tool, const std::vector<RowChange>& changes);

// Takes a journalled write back within 10 minutes, provided no row has changed since.
CoreResult<json> undo_write(Database& database, const std::string& undo_id);

constexpr std::int64_t k_undo_window_ms = 10 * 60 * 1000;

} // namespace vorn_core
