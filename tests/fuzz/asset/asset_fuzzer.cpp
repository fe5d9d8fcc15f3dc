// Fuzzes the asset scheme's path decoding with its scope check, and the Range parser.
// Invariants: nothing crashes; a path that passes both checks and exists resolves inside the
// "assets" or "media" folder; every parsed range lies within the file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "asset_protocol/asset_scope.hpp"
#include "asset_protocol/path_decode.hpp"
#include "asset_protocol/range_parser.hpp"

using namespace vorn_lib::asset_protocol;
namespace fs = std::filesystem;

namespace {

// A fixed tree, so the corpus and the dictionary can name it:
//   /tmp/vorn-asset-fuzz/app.vorn/{assets,media}/... inside, secrets.json and ../outside/ outside,
//   links inside that lead in and out.
const fs::path root = "/tmp/vorn-asset-fuzz";
const fs::path app = root / "app.vorn";
std::string canonical_app;
const AssetScope* scope = nullptr;

void touch(const fs::path& path, const char* text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void link(const fs::path& target, const fs::path& at)
{
    std::error_code ignored;
    fs::remove(at, ignored);
    fs::create_symlink(target, at, ignored);
}

void build_tree()
{
    touch(app / "media" / "a.mp3", "a");
    touch(app / "media" / "podcasts" / "ep-1.mp3", "e");
    touch(app / "assets" / "doc" / "p.png", "p");
    touch(app / "secrets.json", "{}");
    touch(app / "app.db", "db");
    touch(root / "outside" / "secret.txt", "s");
    touch(root / "app.vorn-evil" / "media" / "x.mp3", "x");
    link(root / "outside" / "secret.txt", app / "assets" / "out-abs");
    link("../../outside/secret.txt", app / "media" / "out-rel");
    link(root / "outside", app / "media" / "out-dir");
    link(app / "secrets.json", app / "media" / "to-secrets");
    link("..", app / "media" / "up");
    link("a.mp3", app / "media" / "in-rel");
    link(app / "media" / "up", app / "assets" / "link-to-link");
    link(root / "outside" / "missing", app / "media" / "dangling");
    char* real = ::realpath(app.c_str(), nullptr);
    canonical_app = real ? real : app.string();
    std::free(real);
}

bool inside_scope_folders(const std::string& real)
{
    for (const char* folder : { "/assets", "/media" }) {
        std::string base = canonical_app + folder;
        if (real == base || real.rfind(base + "/", 0) == 0)
            return true;
    }
    return false;
}

void check_path(const std::string& url_path)
{
    std::string path = decode_asset_path(url_path);
    if (path.empty() || has_parent_component(path) || !scope->is_allowed(path))
        return;
    if (path.find('\0') != std::string::npos)
        return;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return; // nothing there to open
    std::string resolved = real;
    std::free(real);
    if (!inside_scope_folders(resolved)) {
        std::fprintf(stderr, "path outside the scope allowed: \"%s\" -> \"%s\"\n", path.c_str(), resolved.c_str());
        std::abort();
    }
}

void check_ranges(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    // Small sizes mostly, with the occasional huge one.
    uint64_t file_size = data[0] & 0x80 ? (UINT64_MAX >> (data[0] & 0x3F)) : (uint64_t(data[0]) << 8 | data[1]);
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    auto ranges = parse_asset_ranges(text, file_size);
    if (!ranges)
        return;
    if (ranges->empty() || ranges->size() > 32 || file_size == 0)
        std::abort();
    for (const auto& range : *ranges) {
        if (range.start > range.end || range.end >= file_size)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    build_tree();
    scope = new AssetScope(AssetScope::from_config({ "$APPDATA/assets/**", "$APPDATA/media/**" }, app));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0:
        check_path(input);
        break;
    case 1:
        // Below the data directory, so most inputs reach the file system checks.
        check_path("/%2Ftmp%2Fvorn-asset-fuzz%2Fapp.vorn%2F" + input);
        check_path("/" + app.string() + "/media/" + input);
        break;
    default:
        check_ranges(data + 1, size - 1);
        break;
    }
    return 0;
}
