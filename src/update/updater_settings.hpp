#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "framework/updater/updater.hpp"

namespace vorn_lib::update {

// The platform key of this build in the manifest, e.g. "linux-x86_64".
std::string_view update_target();

// The shell's updater settings: the compiled-in endpoint and public key, the running version, the
// installed tree around the running executable (<root>/bin/vorn), a 15-second time-out. The endpoint
// may be pointed at a loopback server through VORN_UPDATE_ENDPOINT_OVERRIDE; the key never changes
// at run time, so no override can make an unsigned package acceptable.
framework::updater::UpdaterConfig compiled_updater_config(std::string current_version);

// The settings registered as managed state (tests and tools register their own), else the compiled-in ones.
framework::updater::UpdaterConfig updater_config(framework::AppHandle& app);

// Why the running copy cannot be replaced in place: "mounted_volume" when the executable lies on a
// read-only file system (a mounted image), "not_installed" for a copy not started as <prefix>/bin/vorn,
// "not_writable" for a prefix the user may not write; otherwise none.
std::optional<std::string> install_location_issue(const std::filesystem::path& executable);
std::optional<std::string> install_location_issue(const framework::updater::UpdaterConfig& config);

} // namespace vorn_lib::update
