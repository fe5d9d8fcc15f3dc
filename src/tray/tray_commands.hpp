#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "tray/tray_mode.hpp"
#include "tray/tray_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::tray {

// Bodies of the tray commands. The dispatcher reads the arguments and supplies the state; these
// may run on any thread and hand window work to the main thread.
vorn::Result<vorn::json> tray_get_update(TrayState& state);
vorn::Result<vorn::json> tray_sync_update(framework::AppHandle& app, TrayState& state,
    std::optional<std::string> version, std::optional<std::string> stage, std::optional<double> ratio,
    const std::optional<std::string>& lang);
vorn::Result<vorn::json> tray_update_summary(
    framework::AppHandle& app, TrayState& state, uint32_t due, const std::optional<std::string>& lang);
vorn::Result<vorn::json> tray_sync_theme(framework::AppHandle& app, const std::string& theme);
vorn::Result<vorn::json> tray_set_pinned(TrayState& state, bool pinned);
vorn::Result<vorn::json> tray_read_clipboard();
vorn::Result<vorn::json> window_set_tray_mode(TrayMode& mode, bool keep_running);
vorn::Result<vorn::json> tray_open_main(
    framework::AppHandle& app, TrayState& state, std::optional<std::string> route, std::optional<std::string> ask);
vorn::Result<vorn::json> tray_hide(framework::AppHandle& app);

// The clipboard answer: trimmed text of at most 2000 scalar values, or null when nothing is left.
vorn::json clipboard_answer(const std::optional<std::string>& text);
inline constexpr size_t clipboard_answer_limit = 2000;

} // namespace vorn_lib::tray
