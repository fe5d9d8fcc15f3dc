#pragma once

#include "kernel/database.hpp"

namespace vorn_core {

// Brings app.db to the newest schema, one `PRAGMA user_version` step per migration, each in its own
// transaction. Refuses a database written by a newer program.
CoreResult<void> migrate(Database& database);

// The schema version this program writes.
int schema_version();

} // namespace vorn_core
