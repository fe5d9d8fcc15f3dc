#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "util/json.hpp"

namespace vorn_lib {

class Allowed;
namespace core {
class CoreProcess;
}

inline constexpr std::chrono::milliseconds register_paths_timeout { 5000 };

// Adds the picked or dropped path texts to Allowed and registers them with the Core, waiting for the
// registration's end (answered, refused or timed out) and ignoring its answer. An empty list does
// nothing. Runs inside a task; the Core call itself runs on the blocking pool.
void allow_and_register_paths(const std::vector<std::string>& paths, framework::AppHandle& app);

// The task the window-event handler starts for a drop, after it granted the texts itself: registers
// them with the Core without granting them again.
void register_dropped_paths(std::shared_ptr<framework::AppHandle> app, std::vector<std::string> paths);

// The body of confirm_dropped_paths: registers again those texts that Allowed holds, in the request's
// order with duplicates, and answers {"ok":true} whatever the Core says.
vorn::json confirm_dropped_paths(Allowed& allowed, const std::vector<std::string>& paths,
                                 framework::AppHandle& app);

// One "system.registerPaths" call on the blocking pool; its outcome is dropped.
void register_paths_blocking(std::shared_ptr<core::CoreProcess> core, std::vector<std::string> paths);

} // namespace vorn_lib
