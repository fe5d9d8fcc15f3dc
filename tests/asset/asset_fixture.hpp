#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "asset_protocol/asset_scope.hpp"
#include "asset_protocol/body_budget.hpp"
#include "framework/scheme.hpp"

namespace asset_test {

// A temporary application data directory with its "assets" and "media" folders, and a folder
// outside the scope beside it. Removed after each test.
class AssetDirs : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file (creating folders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& path, const std::string& bytes);
    // A sparse file of the given size.
    std::filesystem::path sparse(const std::filesystem::path& path, uint64_t size);

    // The URL path a page builds: "/" and the whole path percent-encoded as one component.
    static std::string url_path(const std::filesystem::path& path);

    framework::SchemeResponse get(const std::filesystem::path& path, std::optional<std::string> range = std::nullopt,
        const std::string& method = "GET");
    framework::SchemeResponse request(
        const std::string& method, const std::string& url_path, std::optional<std::string> range = std::nullopt);

    std::filesystem::path m_root;
    std::filesystem::path m_app;
    std::filesystem::path m_assets;
    std::filesystem::path m_media;
    std::filesystem::path m_outside;
    std::optional<vorn_lib::asset_protocol::AssetScope> m_scope;
    std::shared_ptr<vorn_lib::asset_protocol::BodyBudget> m_budget = vorn_lib::asset_protocol::asset_body_budget();
};

// The asset scope the configuration states.
inline const std::vector<std::string> configured_scope { "$APPDATA/assets/**", "$APPDATA/media/**" };

// A pattern of bytes in which every offset is recognisable.
std::string pattern_bytes(uint64_t offset, uint64_t length);

std::optional<std::string> header(const framework::SchemeResponse& response, const std::string& name);

// Waits for the condition itself; the two-minute limit only guards against a hang.
bool eventually(const std::function<bool()>& condition);
std::string header_names(const framework::SchemeResponse& response);

} // namespace asset_test
