#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "util/result.hpp"

namespace vorn_lib::update {

// The update cache: $XDG_CACHE_HOME/<identifier>/updates, else <temp>/vorn/updates. Not created here.
std::filesystem::path update_cache_dir(framework::AppHandle& app);
std::filesystem::path update_cache_dir_for(std::string_view identifier);

// "vorn-{version}.pkg" in `directory`, every character outside [A-Za-z0-9._-] replaced by one "_".
std::filesystem::path update_package_name(const std::filesystem::path& directory, std::string_view version);

// Writes one package through "vorn-{}.tmp.{pid}" and one rename, so no half-written or unverified
// package carries the final name. The temporary file is removed unless the package was committed.
class CacheWriter {
public:
    static vorn::Result<CacheWriter> open(const std::filesystem::path& package);
    CacheWriter(CacheWriter&& other) noexcept;
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;
    CacheWriter& operator=(CacheWriter&&) = delete;
    ~CacheWriter();

    vorn::Result<void> write(std::string_view bytes);
    // Closes the temporary file; its contents can then be read at temporary().
    vorn::Result<void> finish();
    const std::filesystem::path& temporary() const { return m_temporary; }
    // Gives the finished file the package's name.
    vorn::Result<void> commit();

private:
    CacheWriter(std::filesystem::path package, std::filesystem::path temporary, int fd);

    std::filesystem::path m_package;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    bool m_committed = false;
};

vorn::Result<void> write_update_cache(const std::filesystem::path& package, std::string_view bytes);

// A package file mapped read-only, so even a large one is checked and unpacked without being copied
// into memory.
class MappedPackage {
public:
    MappedPackage(MappedPackage&& other) noexcept;
    MappedPackage(const MappedPackage&) = delete;
    MappedPackage& operator=(const MappedPackage&) = delete;
    MappedPackage& operator=(MappedPackage&&) = delete;
    ~MappedPackage();

    std::string_view bytes() const { return { static_cast<const char*>(m_data), m_size }; }

private:
    friend std::optional<MappedPackage> read_update_package(const std::filesystem::path& package);
    MappedPackage(void* data, size_t size);

    void* m_data = nullptr;
    size_t m_size = 0;
};

// The whole file, or nothing when it cannot be read (absent, a directory, no permission).
std::optional<MappedPackage> read_update_package(const std::filesystem::path& package);

// Deletes every regular file (links followed) of `directory` except `keep`; reports nothing.
void prune_update_cache(
    const std::filesystem::path& directory, const std::optional<std::filesystem::path>& keep = std::nullopt);

// The start-up sweep: deletes leftover temporary files and the package of the running version.
void sweep_update_cache(const std::filesystem::path& directory, const std::filesystem::path& running_package);
// The sweep with the application's cache directory and version; called once by the set-up hook.
void sweep_update_cache_at_startup(framework::AppHandle& app);

} // namespace vorn_lib::update
