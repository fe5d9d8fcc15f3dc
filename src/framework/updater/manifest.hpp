#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace framework::updater {

// A publication instant as the manifest states it, kept in its own UTC offset.
struct OffsetDateTime {
    int64_t year = 0;
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    int offset_minutes = 0;
};

// Parses an RFC 3339 date-time ("2024-05-05T23:30:00-08:00", fractions and "Z" allowed).
vorn::Result<OffsetDateTime> parse_rfc3339(std::string_view text);

// The update manifest: {"version", "notes", "pub_date", "platforms": {target: {"url", "signature"}}}.
struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<OffsetDateTime> pub_date;
    std::string url;
    std::string signature;
};

// Reads the manifest and the entry of one platform target such as "linux-x86_64".
vorn::Result<Manifest> parse_manifest(std::string_view text, std::string_view target);

} // namespace framework::updater
