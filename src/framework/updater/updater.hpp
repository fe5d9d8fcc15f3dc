#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/updater/http_fetch.hpp"
#include "framework/updater/manifest.hpp"
#include "framework/updater/minisign.hpp"
#include "framework/updater/tree_install.hpp"
#include "util/result.hpp"

namespace framework::updater {

// Everything the updater needs; the application fills it from its build settings, tests with their own.
struct UpdaterConfig {
    std::string endpoint; // the manifest URL
    std::string pubkey; // base64 of a minisign public key file
    std::string current_version; // the running version, semantic
    std::string package_name; // a package's signed trusted comment reads "<package_name> <version>"
    std::string target; // the manifest's platform key, e.g. "linux-x86_64"
    std::filesystem::path install_root; // the installed tree that an install replaces
    TreeLayout layout; // what a package must hold
    InstallHooks install_hooks; // test builds only: fail, stop or kill the install at a chosen step
    std::chrono::seconds timeout { 15 };
    uint64_t max_package_bytes = uint64_t(1) << 30;
    uint64_t min_download_bytes_per_second = 8 * 1024;
};

// An update that the manifest offers and that is newer than the running version, with the
// settings it was found under (so it can be downloaded, verified and installed later).
struct FoundUpdate {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<OffsetDateTime> date;
    std::string download_url;
    std::string signature;
    HttpHeaders headers;
    std::shared_ptr<const UpdaterConfig> config;
    MinisignPublicKey public_key;
};

// Checks the manifest endpoint. Built once per check; holds no connection.
class Updater {
public:
    static vorn::Result<Updater> build(UpdaterConfig config);

    // No update (nullopt), a newer version, or an error text.
    vorn::Result<std::optional<FoundUpdate>> check() const;

private:
    Updater(std::shared_ptr<const UpdaterConfig> config, MinisignPublicKey key);

    std::shared_ptr<const UpdaterConfig> m_config;
    MinisignPublicKey m_key;
};

// Downloads the package into `write` as it arrives (not verified yet). `on_chunk` sees every chunk.
vorn::Result<uint64_t> download(const FoundUpdate& update, const BodyWriter& write, const ChunkSink& on_chunk);

// The bytes carry the manifest's signature under the configured public key, and the signed trusted
// comment names the manifest's version, which is newer than the running one.
vorn::Result<void> verify(const FoundUpdate& update, std::string_view package);

// Verifies again, then replaces the installed tree by the package's.
vorn::Result<void> install(const FoundUpdate& update, std::string_view package);

} // namespace framework::updater
