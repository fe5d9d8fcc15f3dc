/*
 * Decides which decoded paths the asset scheme may serve. from_config turns the configured glob
 * patterns into an allow list, expanding a leading "$APPDATA" to the escaped data directory and,
 * when it differs, to the directory's canonical form as well. is_allowed resolves a path through
 * resolve_for_scope (one link level, then the canonical form of a path that exists) and passes the
 * result to matches, where any deny pattern wins over every allow pattern. Nothing changes the
 * object after construction.
 */
#include "asset_protocol/asset_scope.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "asset_protocol/glob.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    std::optional<std::string> read_link(const std::string& path)
    {
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size())
            return std::nullopt;
        target.resize(static_cast<size_t>(length));
        return target;
    }

    std::optional<std::string> canonical(const std::string& path)
    {
        // realpath with a null buffer allocates the result; the unique_ptr releases it with free
        // on every way out.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved)
            return std::nullopt;
        return std::string(resolved.get());
    }

    std::string parent_of(const std::string& path)
    {
        // For example "/a/b" gives "/a", "/a" gives "/", and "b" gives ".".
        size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? "/" : path.substr(0, slash);
    }

    constexpr std::string_view app_data_variable = "$APPDATA";

    // The directory as a literal pattern prefix, without trailing separators.
    std::string pattern_prefix(const std::string& dir)
    {
        // Escaping makes glob characters in the directory name match literally; the loop keeps a
        // lone "/". For example "/home/u/data/" becomes "/home/u/data".
        std::string base = glob_escape(dir);
        while (base.size() > 1 && base.ends_with('/'))
            base.pop_back();
        return base;
    }

} // namespace

AssetScope::AssetScope(std::vector<std::string> allow, std::vector<std::string> deny)
    : m_allow(std::move(allow))
    , m_deny(std::move(deny))
{
}

AssetScope AssetScope::from_config(const std::vector<std::string>& patterns, const std::filesystem::path& app_data)
{
    std::string given = app_data.lexically_normal().string();
    std::vector<std::string> prefixes { pattern_prefix(given) };
    // The nearest existing folder decides the canonical form, so a directory made later still matches.
    std::error_code error;
    std::string real = std::filesystem::weakly_canonical(given, error).string();
    // A failed or empty canonical form, or one equal to the given form, adds no second prefix.
    if (!error && !real.empty() && pattern_prefix(real) != prefixes.front())
        prefixes.push_back(pattern_prefix(real));
    std::vector<std::string> allow;
    for (const auto& pattern : patterns) {
        if (!pattern.starts_with(app_data_variable)) {
            allow.push_back(pattern);
            continue;
        }
        for (const auto& prefix : prefixes)
            allow.push_back(prefix + pattern.substr(app_data_variable.size()));
    }
    // The configuration gives no deny patterns.
    return AssetScope(std::move(allow), {});
}

std::optional<std::string> resolve_for_scope(const std::string& path)
{
    // A path with a NUL byte names nothing on disk; the system calls would cut it short.
    if (path.find('\0') != std::string::npos)
        return path;
    std::string candidate = path;
    struct stat info { };
    // Only this first link is followed by hand; realpath below resolves any further links, but
    // only when the target exists.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        auto target = read_link(path);
        if (!target)
            return std::nullopt;
        // A relative link names a path beside the link, not beside the process.
        candidate = target->starts_with('/') ? *target : parent_of(path) + "/" + *target;
    }
    // A path that does not exist is judged as written. For example, a link "/d/l" pointing to
    // "../x" becomes "/d/../x", which realpath turns into "/x" when it exists.
    if (::stat(candidate.c_str(), &info) != 0)
        return candidate;
    return canonical(candidate);
}

bool AssetScope::matches(const std::string& resolved) const
{
    // Deny patterns are tried first; with no allow pattern nothing matches.
    for (const auto& pattern : m_deny) {
        if (glob_match(pattern, resolved))
            return false;
    }
    for (const auto& pattern : m_allow) {
        if (glob_match(pattern, resolved))
            return true;
    }
    return false;
}

bool AssetScope::is_allowed(const std::string& path) const
{
    auto resolved = resolve_for_scope(path);
    // A path that cannot be resolved is refused.
    return resolved && matches(*resolved);
}

} // namespace vorn_lib::asset_protocol
