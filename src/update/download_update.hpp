#pragma once

#include <filesystem>

#include "framework/app_handle.hpp"
#include "framework/updater/updater.hpp"
#include "util/result.hpp"

namespace vorn_lib::update {

// Downloads the update's package into the cache's temporary file as it arrives, emitting
// "update_progress" {"stage":"downloading","got","total"} to every page (throttled), and gives it the
// name `package` only once its signature and signed version verified.
vorn::Result<void> download_update(
    const framework::updater::FoundUpdate& update, framework::AppHandle& app, const std::filesystem::path& package);

} // namespace vorn_lib::update
