#include "host/host.hpp"

#include <ifaddrs.h>
#include <net/if.h>

namespace vorn_core {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> resolved(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code error;
    fs::path canonical = fs::canonical(fs::path(path), error);
    if (error)
        return std::nullopt;
    return canonical;
}

bool lies_within(const fs::path& path, const fs::path& folder)
{
    auto inner = path.begin();
    for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
        if (inner == path.end() || *inner != *outer)
            return false;
    }
    return true;
}

} // namespace

Host::Host(std::string version, fs::path database_path, SecretChannel& secrets)
    : m_version(std::move(version))
    , m_database_path(std::move(database_path))
    , m_secrets(secrets)
{
}

std::optional<fs::path> Host::backups_dir() const
{
    fs::path folder = fs::absolute(m_database_path).parent_path();
    if (folder.empty())
        return std::nullopt;
    return folder / "backups";
}

void Host::register_paths(const std::vector<std::string>& paths)
{
    std::lock_guard guard(m_lock);
    for (const auto& path : paths) {
        // Paths are kept resolved, so a link swapped in later cannot widen what was granted.
        if (auto canonical = resolved(path))
            m_registered.insert(*canonical);
    }
}

bool Host::is_path_allowed(const std::string& path) const
{
    auto canonical = resolved(path);
    if (!canonical)
        return false;
    std::lock_guard guard(m_lock);
    for (const auto& registered : m_registered) {
        if (*canonical == registered)
            return true;
        std::error_code error;
        if (fs::is_directory(registered, error) && lies_within(*canonical, registered))
            return true;
    }
    return false;
}

bool Host::offline() const
{
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return false;
    bool online = false;
    for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP))
            continue;
        if (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6) {
            online = true;
            break;
        }
    }
    freeifaddrs(interfaces);
    return !online;
}

} // namespace vorn_core
