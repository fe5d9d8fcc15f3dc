#pragma once

#include <string>

#include "framework/app_handle.hpp"
#include "framework/updater/updater.hpp"
#include "util/result.hpp"

namespace vorn_lib::update {

// Downloads the update's package, emitting "update_progress" {"stage":"downloading","got","total"}
// to every page (throttled). The bytes come back only after their signature verified.
vorn::Result<std::string> download_update(const framework::updater::FoundUpdate& update, framework::AppHandle& app);

} // namespace vorn_lib::update
