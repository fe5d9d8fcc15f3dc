/*
 * Answers the Core's questions about its host: the version and database path it was started with,
 * a backups folder derived from that path, and whether any network interface is usable. Secrets
 * and granted files are passed through to SecretChannel and GrantedFiles.
 */
#include "host/host.hpp"

#include <ifaddrs.h>
#include <net/if.h>

namespace vorn_core {

namespace fs = std::filesystem;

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

bool Host::offline() const
{
    ifaddrs* interfaces = nullptr;
    // If the interface list cannot be read, the machine counts as online, so offline() returns
    // false.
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
