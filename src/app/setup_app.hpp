#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "util/json.hpp"

namespace vorn_lib {

// The set-up hook: key directory, Core supervisor, database marker rule, first Core start, the
// start-up status task, then the further start-up steps. Never fails; main thread.
void setup_app(framework::AppHandle& app);

// Sends {"event": ..., "data": ...} to every page as core_event.
void emit_core_event(framework::AppHandle& app, const vorn::json& payload);

// The database marker rule in a data directory: none when the companions and the marker are gone
// (or there was no marker), else the text that blocks the Core.
std::optional<std::string> clear_stale_wal(const std::filesystem::path& data_dir);

} // namespace vorn_lib
