/*
 * Decides whether a page may reveal a path and, if it may, reveals its canonical form. A failed
 * data-directory lookup only turns off the database and backups rules, so granted paths stay
 * usable.
 */
#include "commands/open_path.hpp"

#include <system_error>

#include "commands/path_within_dir.hpp"
#include "commands/reveal_item.hpp"
#include "framework/paths.hpp"
#include "grants/allowed.hpp"
#include "util/io_error.hpp"

namespace vorn_lib::commands {
namespace {

bool is_database_file(const std::string& path, const std::filesystem::path& data_dir)
{
    std::error_code error;
    // Both sides are canonicalised, so a link or a ".." route to app.db still matches. A missing
    // database or a missing path gives false.
    auto database = std::filesystem::canonical(data_dir / "app.db", error);
    if (error)
        return false;
    auto candidate = std::filesystem::canonical(path, error);
    if (error)
        return false;
    return database == candidate;
}

} // namespace

vorn::Result<std::filesystem::path> open_path_target(const std::string& path,
                                                     const vorn::Result<std::filesystem::path>& data_dir,
                                                     const Allowed& allowed)
{
    bool database = data_dir && is_database_file(path, *data_dir);
    bool backup = data_dir && path_within_dir(path, *data_dir / "backups");
    bool granted = allowed.contains(path);
    if (!database && !backup && !granted)
        return vorn::make_error("permission_denied");

    std::error_code error;
    // Canonicalised only after the check: the grant test sees the page's own text, while the file
    // manager gets the resolved path.
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return vorn::make_error(vorn::os_error_text(error.value()));
    return canonical;
}

vorn::Result<vorn::json> open_path(const std::string& path, const Allowed& allowed)
{
    auto target = VORN_TRY(open_path_target(path, framework::app_data_dir("app.vorn"), allowed));
    reveal_item_in_dir(target);
    return vorn::json { { "ok", true } };
}

} // namespace vorn_lib::commands
