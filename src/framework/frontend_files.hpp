#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// One compiled-in front-end file: its absolute path within the front end and its Brotli stream.
struct FrontendFile {
    const char* path;
    const unsigned char* data;
    size_t size;
};

// The inline-script hash of an entry page.
struct PageHash {
    const char* page;
    const char* hash;
};

// The compiled-in front end: files sorted by path, the CSP sources of every script file and of
// each entry page's inline script.
struct FrontendDescriptor {
    const FrontendFile* files;
    size_t file_count;
    const char* const* script_hashes;
    size_t script_hash_count;
    const PageHash* page_hashes;
    size_t page_hash_count;

    // Exact-match lookup (binary search over the sorted paths).
    const FrontendFile* find(std::string_view path) const;
    // The decompressed bytes of a file, none when the stream is corrupt.
    static std::optional<std::string> decompress(const FrontendFile& file);
    // The inline-script hashes of one entry page.
    std::vector<std::string> page_hashes_of(std::string_view page) const;
};

// Generated at build time from web/dist.
FrontendDescriptor compiled_frontend();

} // namespace framework
