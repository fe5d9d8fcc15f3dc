#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace vorn_lib::commands {

// Opens the backup read-only, without touching it or anything beside it, and checks that the Core could
// open it as its database: a SQLite file that passes `PRAGMA quick_check` whose schema version lies
// between 1 and the Core's own. Otherwise the reason, as a text for the learner.
vorn::Result<void> check_backup_file(const std::filesystem::path& backup);

} // namespace vorn_lib::commands
