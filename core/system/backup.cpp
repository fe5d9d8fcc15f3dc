#include "system/backup.hpp"

#include <algorithm>
#include <filesystem>

#include "kernel/clock.hpp"

namespace vorn_core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_kept_auto_backups = 7;
// Each update writes a whole copy of the database; the newest few are enough to go back from a bad one.
constexpr std::size_t k_kept_update_backups = 3;

bool is_backup_of(const std::string& name, const std::string& reason)
{
    // vorn-YYYYMMDD-HHMMSS-<reason>.db, optionally with a "-N" before ".db" for a second backup in one second.
    if (name.size() < 24 + reason.size() || name.rfind("vorn-", 0) != 0 || name.substr(name.size() - 3) != ".db")
        return false;
    for (std::size_t index : { 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 14u, 15u, 16u, 17u, 18u, 19u })
        if (!std::isdigit(static_cast<unsigned char>(name[index])))
            return false;
    return name[20] == '-' && name.compare(21, reason.size(), reason) == 0
        && (name[21 + reason.size()] == '.' || name[21 + reason.size()] == '-');
}

bool is_auto_backup(const std::string& name) { return is_backup_of(name, "auto"); }

// Keeps the newest `kept` backups written for `reason`, counting `just_made` when it is one and never
// removing it.
void prune_backups(const fs::path& folder, const std::string& reason, std::size_t kept, const fs::path& just_made)
{
    std::vector<fs::path> backups;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path() != just_made && entry.is_regular_file(error)
            && is_backup_of(entry.path().filename().string(), reason))
            backups.push_back(entry.path());
    }
    std::size_t others = is_backup_of(just_made.filename().string(), reason) ? kept - 1 : kept;
    if (backups.size() <= others)
        return;
    std::sort(backups.begin(), backups.end(), [](const fs::path& left, const fs::path& right) {
        return left.filename().string() > right.filename().string();
    });
    for (std::size_t index = others; index < backups.size(); ++index)
        fs::remove(backups[index], error);
}

// Marks a copy still being written; such a name never counts as a backup.
constexpr const char* k_partial_suffix = ".partial";

void remove_partial_copies(const fs::path& folder)
{
    std::error_code error;
    std::vector<fs::path> partial;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("vorn-", 0) == 0 && name.find(std::string(".db") + k_partial_suffix) != std::string::npos)
            partial.push_back(entry.path());
    }
    for (const auto& path : partial)
        fs::remove(path, error);
}

} // namespace

CoreResult<json> write_backup(Database& database, const Host& host, const std::string& reason)
{
    auto folder = host.backups_dir();
    if (!folder)
        return permission_denied("这里不能备份");
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error)
        return internal_error("备份文件夹建不起来：" + error.message());

    std::int64_t created_at = now_ms();
    std::string stem = "vorn-" + local_stamp(created_at) + "-" + reason;
    fs::path target = *folder / (stem + ".db");
    // Two backups within one second must not fail or overwrite each other.
    for (int attempt = 2; fs::exists(target, error); ++attempt)
        target = *folder / (stem + "-" + std::to_string(attempt) + ".db");

    // The copy is written under a name that no backup has and renamed once complete: one cut short (a full
    // disk, or the Core stopped by a restore, an update or the shell quitting) would otherwise pass for a
    // backup, and for today's automatic one. Copies left by an earlier Core are removed first.
    remove_partial_copies(*folder);
    fs::path partial = target.string() + k_partial_suffix;
    if (auto copied = database.execute("VACUUM INTO ?", { partial.string() }); !copied) {
        remove_partial_copies(*folder);
        return tl::unexpected(copied.error());
    }
    fs::rename(partial, target, error);
    if (error) {
        remove_partial_copies(*folder);
        return internal_error(error.message());
    }
    auto size = fs::file_size(target, error);
    if (error)
        return internal_error(error.message());
    prune_backups(*folder, "auto", k_kept_auto_backups, target);
    if (reason == "before_update")
        prune_backups(*folder, reason, k_kept_update_backups, target);
    return json { { "path", target.string() }, { "size", size }, { "created_at", created_at } };
}

CoreResult<void> write_daily_backup(Database& database, const Host& host)
{
    auto folder = host.backups_dir();
    if (!folder)
        return {};
    std::string today = "vorn-" + local_stamp(now_ms()).substr(0, 8) + "-";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(*folder, error)) {
        std::string name = entry.path().filename().string();
        if (is_auto_backup(name) && name.rfind(today, 0) == 0)
            return {};
    }
    auto written = write_backup(database, host, "auto");
    if (!written)
        return tl::unexpected(written.error());
    return {};
}

} // namespace vorn_core
