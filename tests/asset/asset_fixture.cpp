/*
 * Fixture helpers for the asset protocol tests. SetUp builds a fresh temporary tree: an
 * application folder holding assets and media, plus a folder outside it. It then builds the scope
 * from the configured patterns, and TearDown removes the tree. Tests create files with write or
 * sparse, turn paths into URL paths the way a page does, and send requests through
 * answer_asset_request with the fixture's scope and budget. Free functions give reproducible file
 * contents, header lookup by exact name, and a polling wait for conditions reached on other
 * threads.
 */
#include "asset_fixture.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "asset_protocol/asset_request.hpp"
#include "asset_protocol/origin.hpp"

namespace asset_test {

void AssetDirs::SetUp()
{
    // mkdtemp replaces the XXXXXX in place, which is why the template is a mutable std::string
    // passed by data().
    std::string templ = (std::filesystem::temp_directory_path() / "vorn-asset-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    m_root = templ;
    m_app = m_root / "app.vorn";
    m_assets = m_app / "assets";
    m_media = m_app / "media";
    m_outside = m_root / "outside";
    for (const auto& dir : { m_assets, m_media / "podcasts", m_outside })
        std::filesystem::create_directories(dir);
    // Built only after the folders exist, with m_app given as the application directory the
    // patterns are resolved against.
    m_scope.emplace(vorn_lib::asset_protocol::AssetScope::from_config(configured_scope, m_app));
}

void AssetDirs::TearDown()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::filesystem::path AssetDirs::write(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::filesystem::path AssetDirs::sparse(const std::filesystem::path& path, uint64_t size)
{
    // Creating the empty file and then resizing it extends it with zeros without writing them, so
    // a large file costs almost no disk space.
    write(path, "");
    std::filesystem::resize_file(path, size);
    return path;
}

std::string AssetDirs::url_path(const std::filesystem::path& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded = "/";
    // Every byte except unreserved characters is escaped, separators included. For example, /tmp/a
    // b becomes /%2Ftmp%2Fa%20b.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 15]);
        }
    }
    return encoded;
}

framework::SchemeResponse AssetDirs::get(
    const std::filesystem::path& path, std::optional<std::string> range, const std::string& method)
{
    return request(method, url_path(path), std::move(range));
}

framework::SchemeResponse AssetDirs::request(
    const std::string& method, const std::string& url_path, std::optional<std::string> range)
{
    // Every request passes the first of page_origins as its origin, which is why tests expect that
    // origin echoed back.
    return vorn_lib::asset_protocol::answer_asset_request(
        method, url_path, range, std::string(vorn_lib::asset_protocol::page_origins.front()), *m_scope, *m_budget);
}

std::string pattern_bytes(uint64_t offset, uint64_t length)
{
    std::string bytes(length, '\0');
    for (uint64_t i = 0; i < length; ++i) {
        uint64_t at = offset + i;
        bytes[i] = static_cast<char>((at * 131 + (at >> 8) * 7 + (at >> 16)) & 0xFF);
    }
    return bytes;
}

bool eventually(const std::function<bool()>& condition)
{
    // Polls every millisecond; the deadline only stops a test that would otherwise hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::optional<std::string> header(const framework::SchemeResponse& response, const std::string& name)
{
    // The match is exact and case-sensitive, and the first header with the name wins.
    for (const auto& [key, value] : response.headers) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

std::string header_names(const framework::SchemeResponse& response)
{
    std::string names;
    for (const auto& [key, value] : response.headers) {
        if (!names.empty())
            names += ", ";
        names += key;
    }
    return names;
}

} // namespace asset_test
