#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "util/result.hpp"

namespace vorn_lib::update {

// The update cache: $XDG_CACHE_HOME/<identifier>/updates, else <temp>/vorn/updates. Not created here.
std::filesystem::path update_cache_dir(framework::AppHandle& app);
std::filesystem::path update_cache_dir_for(std::string_view identifier);

// "vorn-{version}.pkg" in `directory`, every character outside [A-Za-z0-9._-] replaced by one "_".
std::filesystem::path update_package_name(const std::filesystem::path& directory, std::string_view version);

// Writes through "vorn-{}.tmp.{pid}" and one rename, so no half-written package carries the final name.
vorn::Result<void> write_update_cache(const std::filesystem::path& package, std::string_view bytes);

// The whole file, or nothing when it cannot be read (absent, a directory, no permission).
std::optional<std::string> read_update_package(const std::filesystem::path& package);

// Deletes every regular file (links followed) of `directory` except `keep`; reports nothing.
void prune_update_cache(
    const std::filesystem::path& directory, const std::optional<std::filesystem::path>& keep = std::nullopt);

// The start-up sweep: deletes leftover temporary files and the package of the running version.
void sweep_update_cache(const std::filesystem::path& directory, const std::filesystem::path& running_package);
// The sweep with the application's cache directory and version; called once by the set-up hook.
void sweep_update_cache_at_startup(framework::AppHandle& app);

} // namespace vorn_lib::update
