#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/scheme.hpp"

namespace vorn_lib::asset_protocol {

class BodyBudget;

enum class AssetMethod { Get, Head };

// What the answer for one open regular file needs. size is the size read from its metadata when it
// was opened; the file may have changed since.
struct AssetFile {
    int fd = -1;
    uint64_t size = 0;
    std::string path; // the decoded path, for log texts
};

// Forms the answer for a regular file: content type, the whole file (HEAD, or GET up to 64 MiB),
// one range as a plain 206 or several as multipart/byteranges, each capped at 1 MiB. A body is read
// only once the budget holds room for it (503 when it refuses); the answer holds that share until
// its body is freed.
framework::SchemeResponse answer_asset_file(const AssetFile& file, AssetMethod method,
    const std::optional<std::string>& range, const std::string& origin, BodyBudget& budget);

} // namespace vorn_lib::asset_protocol
