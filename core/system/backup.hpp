#pragma once

#include <string>

#include "host/host.hpp"
#include "kernel/database.hpp"

namespace vorn_core {

// Writes a copy of the whole database into the host's backups folder as
// "vorn-YYYYMMDD-HHMMSS-<reason>.db" and keeps the 7 newest "auto" backups and the 3 newest
// "before_update" ones, never removing the copy just written. Answers {path, size, created_at}.
CoreResult<json> write_backup(Database& database, const Host& host, const std::string& reason);

// The daily automatic backup: written when no "auto" backup of today exists yet.
CoreResult<void> write_daily_backup(Database& database, const Host& host);

} // namespace vorn_core
