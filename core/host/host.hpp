#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/granted_files.hpp"
#include "host/secret_channel.hpp"

namespace vorn_core {

// The platform operations the Core needs from the desktop host: version and paths, the registry of
// paths the learner picked or dropped, secrets from the shell and the network state. Thread-safe.
class Host {
public:
    Host(std::string version, std::filesystem::path database_path, SecretChannel& secrets);

    const std::string& version() const { return m_version; }
    const std::filesystem::path& database_path() const { return m_database_path; }
    // "backups" beside the database file; empty when the database has no folder of its own.
    std::optional<std::filesystem::path> backups_dir() const;

    void register_paths(const std::vector<std::string>& paths) { m_granted.register_paths(paths); }
    // The registered file behind a path text, opened; see GrantedFiles::open.
    CoreResult<vorn::UniqueFd> open_granted_file(const std::string& path) const { return m_granted.open(path); }

    std::optional<std::string> get_secret(const std::string& ref) { return m_secrets.get(ref); }

    // True when no network interface other than loopback is up with an address.
    bool offline() const;

private:
    std::string m_version;
    std::filesystem::path m_database_path;
    SecretChannel& m_secrets;
    GrantedFiles m_granted;
};

} // namespace vorn_core
