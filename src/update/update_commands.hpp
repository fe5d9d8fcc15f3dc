#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "framework/invoke.hpp"
#include "framework/updater/manifest.hpp"
#include "update/pending.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::core {
class CoreProcess;
}

namespace vorn_lib::update {

using vorn::json;

// The four update commands. Check, download and install block their caller (run them as tasks);
// the installer asset is inline.

// The check's answer in a build without an update key: such a build has no update channel. The pages
// recognise the prefix and show the text after it as information, not as a failure.
inline constexpr std::string_view no_update_channel
    = "no_update_channel:这个版本没有配置更新渠道，不会自动更新；新版本请手动下载安装。";

// Asks the manifest endpoint for a newer version and remembers it in `pending`.
vorn::Result<json> update_check(Pending& pending, framework::AppHandle& app);

// Fetches (or reuses the verified cached) package of the pending update: {"version", "downloaded": true}.
vorn::Result<json> update_download(Pending& pending, framework::AppHandle& app);

// Backs the database up through the Core (unless skipped), stops the Core, installs and restarts the
// application. Returns only on failure (or, where the application's restart returns, with nothing).
// The Core supervisor is looked up as managed state when `core` is null.
vorn::Result<void> update_install(std::optional<bool> skip_backup, Pending& pending, framework::AppHandle& app,
    std::shared_ptr<core::CoreProcess> core = nullptr);

// Rejects the page's call on failure; a successful install never answers.
void answer_update_install(std::optional<bool> skip_backup, Pending& pending, framework::AppHandle& app,
    const framework::InvokeResponder& responder);

// What `update_install` answers for an install issue of the check.
std::string install_issue_text(std::string_view issue);

// The name of the installer file for a manual download.
json update_installer_asset();

// An optional text as a JSON string, or null.
json json_opt_str(const std::optional<std::string>& text);

// "YYYY-MM-DD" of the instant in its own offset (year zero-padded to four digits, "-" when negative).
std::string calendar_date(const framework::updater::OffsetDateTime& at);

// The Core's whole answer to system.backup {"reason":"before_update"} (60 s), on the blocking pool.
vorn::Result<json> backup_before_update(const std::shared_ptr<core::CoreProcess>& core);

} // namespace vorn_lib::update
