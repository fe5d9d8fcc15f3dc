#pragma once

namespace vorn {

// The newest schema version (PRAGMA user_version) of app.db. The Core migrates an older database up to
// it and refuses a newer one; the shell refuses to restore a backup the Core would refuse.
inline constexpr int app_schema_version = 1;

} // namespace vorn
