#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn_lib::asset_protocol {

// The paths the "asset" scheme may serve: glob patterns to allow and to deny (a deny match always
// wins). Immutable once built, so requests on any thread read it without a lock.
class AssetScope {
public:
    AssetScope(std::vector<std::string> allow, std::vector<std::string> deny);

    // The configured allow patterns with "$APPDATA" standing for the application data directory.
    // When the directory's canonical form differs (a linked home), each such pattern is added for it
    // as well, since existing paths are compared in canonical form.
    static AssetScope from_config(const std::vector<std::string>& patterns, const std::filesystem::path& app_data);

    // Whether a decoded path may be served: a symbolic link is replaced by the path it names (one
    // level), an existing path by its canonical form, and the result is matched against the patterns.
    bool is_allowed(const std::string& path) const;

    // Whether an already resolved path matches the patterns.
    bool matches(const std::string& resolved) const;

    const std::vector<std::string>& allow_patterns() const { return m_allow; }

private:
    std::vector<std::string> m_allow;
    std::vector<std::string> m_deny;
};

// The path the scope judges for a decoded path, or nullopt when it cannot be resolved
// (unreadable link, failed canonicalisation of an existing path).
std::optional<std::string> resolve_for_scope(const std::string& path);

} // namespace vorn_lib::asset_protocol
