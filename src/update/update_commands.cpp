/*
 * Carries out the update commands against one shared Pending slot. A check asks the updater for a
 * newer version, verifies any cached package of it and records both in the slot. Download and
 * install take the update out of the slot and work on it while holding the busy flag, putting it
 * back on each failure so that a retry needs no new check. A package is verified before any use
 * and reaches the installer as a read-only mapping of the cache file. A successful install deletes
 * the package, keeps the busy flag set and restarts the application.
 */
#include "update/update_commands.hpp"

#include <future>
#include <system_error>

#include <fmt/format.h>

#include "core/core_process.hpp"
#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "update/core_version_check.hpp"
#include "update/download_update.hpp"
#include "update/update_cache.hpp"
#include "update/updater_settings.hpp"

namespace vorn_lib::update {
namespace {

    namespace fs = std::filesystem;
    using framework::updater::FoundUpdate;

    constexpr std::string_view log_target = "vorn_lib::update";

    void remove_ignoring_failure(const fs::path& path)
    {
        std::error_code error;
        fs::remove(path, error);
    }

    // The package at `path` when it reads whole and verifies. A package whose signature fails is deleted;
    // one that cannot be read is left alone.
    enum class CachedPackage { Good, Unreadable, BadSignature };

    // Only a Good result fills `good`, handing over the very mapping that was verified, so the
    // caller installs those bytes without reading the file again.
    CachedPackage read_cached_package(
        const FoundUpdate& update, const fs::path& path, std::optional<MappedPackage>* good = nullptr)
    {
        auto read = read_update_package(path);
        if (!read)
            return CachedPackage::Unreadable;
        if (!framework::updater::verify(update, read->bytes())) {
            remove_ignoring_failure(path);
            return CachedPackage::BadSignature;
        }
        if (good)
            good->emplace(std::move(*read));
        return CachedPackage::Good;
    }

    json downloaded_answer(const PendingUpdate& update)
    {
        return { { "version", update.found_update.version }, { "downloaded", true } };
    }

    // The reason of a failed backup, or none when the Core's answer carries no error.
    std::optional<std::string> backup_failure(const vorn::Result<json>& answer)
    {
        // A failed call yields its own error. An "error" member yields its string message, or a
        // fixed fallback text when that member is not an object or has no string message, as with
        // {"error":{"code":5}}.
        if (!answer)
            return answer.error();
        if (!answer->is_object() || !answer->contains("error"))
            return std::nullopt;
        const auto& error = (*answer)["error"];
        if (error.is_object()) {
            auto message = error.find("message");
            if (message != error.end() && message->is_string())
                return message->get<std::string>();
        }
        return std::string("未知错误");
    }

} // namespace

json json_opt_str(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string calendar_date(const framework::updater::OffsetDateTime& at)
{
    // A negative year keeps its sign outside the padding, so year -5 gives "-0005"; month 3 gives
    // "03".
    std::string year = at.year < 0 ? fmt::format("-{:04}", -at.year) : fmt::format("{:04}", at.year);
    return fmt::format("{}-{:02}-{:02}", year, at.month, at.day);
}

std::string install_issue_text(std::string_view issue)
{
    if (issue == "translocated")
        return "当前 Vorn 正在系统临时安全路径运行，无法原位更新；请先将 Vorn 移入「应用程序」文件夹后再更新，或手动下载安装包。";
    if (issue == "mounted_volume")
        return "Vorn 的安装位置是只读的，无法原位更新；请把 Vorn 解压到你有写权限的位置（例如 ~/.local）后再更新，或手动下载安装包。";
    if (issue == "not_writable")
        return "你没有权限写入 Vorn 的安装目录，无法原位更新；请用有写权限的账户更新，或下载安装包重新安装到你有写权限的位置（例如 ~/.local）。";
    // "not_installed", and any value not matched above, gets this last text.
    return "这份 Vorn 不是从安装目录里的 bin/vorn 启动的，无法原位更新；请下载安装包手动安装。";
}

json update_installer_asset()
{
#if defined(__aarch64__)
    return "Vorn_aarch64.tar.gz";
#else
    return "Vorn_x86_64.tar.gz";
#endif
}

vorn::Result<json> update_check(Pending& pending, framework::AppHandle& app)
{
    // The flag is only read here, not taken; a check is refused while a download or install runs.
    if (pending.busy_flag().load(std::memory_order_acquire))
        return vorn::make_error("正在下载或安装更新，请稍候");

    auto config = updater_config(app);
    // An empty public key means the build has no update channel, and the check fails with the
    // no_update_channel text.
    if (config.pubkey.empty())
        return vorn::make_error(std::string(no_update_channel));
    // A Core older than the shell is an update not finished: it is offered again.
    if (auto running = running_version(app); running != app.info().version)
        config.current_version = running;
    auto updater = VORN_TRY(framework::updater::Updater::build(config));
    auto found = VORN_TRY(updater.check());
    auto directory = update_cache_dir(app);

    // With nothing newer, no cached package is of use: the whole cache is pruned and the slot
    // cleared.
    if (!found) {
        prune_update_cache(directory);
        pending.replace(std::nullopt);
        return json { { "available", false }, { "currentVersion", app.info().version } };
    }

    auto package = update_package_name(directory, found->version);
    // A cached package with a bad signature is deleted here; when none verifies, the prune below
    // empties the cache, an unreadable leftover included.
    bool downloaded = read_cached_package(*found, package) == CachedPackage::Good;
    prune_update_cache(directory, downloaded ? std::optional(package) : std::nullopt);

    json answer = {
        { "available", true },
        { "version", found->version },
        { "currentVersion", found->current_version },
        { "notes", json_opt_str(found->notes) },
        { "date", found->date ? json(calendar_date(*found->date)) : json(nullptr) },
        { "downloaded", downloaded },
        { "installIssue", json_opt_str(install_location_issue(config)) },
        { "platform", "linux" },
    };
    // The slot records the cached path only when it verified, so download and install can reuse
    // it.
    pending.replace(PendingUpdate { std::move(*found), downloaded ? std::optional(package) : std::nullopt });
    return answer;
}

vorn::Result<json> update_download(Pending& pending, framework::AppHandle& app)
{
    auto busy = VORN_TRY(update_busy_guard(pending));
    // take empties the slot; each return below except the missing-update error puts the update
    // back.
    auto update = pending.take();
    if (!update)
        return vorn::make_error("先检查更新");

    if (update->cached_package) {
        auto cached = read_cached_package(update->found_update, *update->cached_package);
        if (cached == CachedPackage::Good) {
            // The answer is built before put moves the update into the slot.
            auto answer = downloaded_answer(*update);
            pending.put(std::move(*update));
            return answer;
        }
        // Whatever went wrong with it, the download below writes a fresh one.
        remove_ignoring_failure(*update->cached_package);
        update->cached_package.reset();
    }

    auto directory = update_cache_dir(app);
    auto package = update_package_name(directory, update->found_update.version);
    // On a failed download the update returns to the slot without a cached package.
    if (auto downloaded = download_update(update->found_update, app, package); !downloaded) {
        pending.put(std::move(*update));
        return vorn::make_error(downloaded.error());
    }
    // After a good download only the new package stays in the cache.
    prune_update_cache(directory, package);
    update->cached_package = package;
    auto answer = downloaded_answer(*update);
    pending.put(std::move(*update));
    return answer;
}

vorn::Result<json> backup_before_update(const std::shared_ptr<core::CoreProcess>& core)
{
    // The blocking Core call runs on the blocking pool and its answer returns through a shared
    // promise; a std::future_error, such as a broken promise destroyed without a value, becomes an
    // error result.
    auto promise = std::make_shared<std::promise<json>>();
    auto answer = promise->get_future();
    framework::spawn_blocking([core, promise] {
        promise->set_value(
            core->call("system.backup", json { { "reason", "before_update" } }, std::chrono::seconds(60)));
    });
    try {
        return answer.get();
    } catch (const std::future_error& error) {
        return vorn::make_error(std::string("备份任务没有完成：") + error.what());
    }
}

// Steps run in a fixed order: busy flag, install location, slot, package bytes, Core supervisor,
// backup, stopping the Core, install. Each failure after the slot was taken puts the update back,
// and only an install failure restarts the Core.
vorn::Result<void> update_install(std::optional<bool> skip_backup, Pending& pending, framework::AppHandle& app,
    std::shared_ptr<core::CoreProcess> core)
{
    auto log = framework::logger(log_target);
    auto busy = VORN_TRY(update_busy_guard(pending));

    if (auto issue = install_location_issue(updater_config(app)))
        return vorn::make_error(install_issue_text(*issue));

    auto update = pending.take();
    if (!update)
        return vorn::make_error("先检查更新");

    std::optional<MappedPackage> bytes;
    // A cached package that fails to read or verify is dropped and fetched again below; a good one
    // stays mapped in `bytes`.
    if (update->cached_package
        && read_cached_package(update->found_update, *update->cached_package, &bytes) != CachedPackage::Good)
        update->cached_package.reset();
    if (!bytes) {
        // The package goes through the cache, never through memory as a whole.
        auto directory = update_cache_dir(app);
        auto package = update_package_name(directory, update->found_update.version);
        auto downloaded = download_update(update->found_update, app, package);
        // A download that succeeds but cannot be mapped back gets its own message instead of the
        // download's error.
        if (auto read = downloaded ? read_update_package(package) : std::nullopt)
            bytes.emplace(std::move(*read));
        if (!bytes) {
            pending.put(std::move(*update));
            return vorn::make_error(downloaded ? "读取更新缓存失败" : downloaded.error());
        }
        prune_update_cache(directory, package);
        update->cached_package = package;
    }

    if (!core)
        core = app.try_state<core::CoreProcess>();
    if (!core) {
        pending.put(std::move(*update));
        return vorn::make_error("找不到 Vorn Core 的管理器，无法更新");
    }

    // An absent choice counts as not skipping the backup.
    if (skip_backup.value_or(false)) {
        log->warn("用户确认跳过更新前备份");
    } else {
        app.emit("update_progress", json { { "stage", "backing_up" } });
        // A failed backup puts the update back and fails with "backup_failed:" and the reason,
        // before the Core is stopped.
        if (auto reason = backup_failure(backup_before_update(core))) {
            log->warn("更新前备份失败：{}", *reason);
            pending.put(std::move(*update));
            return vorn::make_error("backup_failed:" + *reason);
        }
    }

    app.emit("update_progress", json { { "stage", "installing" } });
    // The Core stays stopped through the install and is restarted here only when the install
    // fails.
    core::stop_core_locked(*core);
    auto installed = framework::updater::install(update->found_update, bytes->bytes());
    if (!installed) {
        core::restart_core_locked(*core);
        pending.put(std::move(*update));
        return vorn::make_error(installed.error());
    }
    // The installed package is no longer needed; the start-up sweep would also delete it as the
    // running version's package.
    if (update->cached_package)
        remove_ignoring_failure(*update->cached_package);
    // The flag stays set until the process is replaced.
    busy.keep();
    // The mapping is released before the application restarts.
    bytes.reset();
    app.restart();
    return {};
}

void answer_update_install(std::optional<bool> skip_backup, Pending& pending, framework::AppHandle& app,
    const framework::InvokeResponder& responder)
{
    // Only failures answer the page; after a successful install the call is left unanswered.
    if (auto result = update_install(skip_backup, pending, app); !result)
        responder.reject(result.error());
}

} // namespace vorn_lib::update
