#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace framework::updater {

// A semantic version (major.minor.patch, optional pre-release identifiers and build metadata).
struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> prerelease;
    std::string build;
};

// Parses "1.2.3", "1.2.3-beta.1+exp"; a leading "v" is accepted.
vorn::Result<SemanticVersion> parse_version(std::string_view text);

// Precedence order: negative when a < b, 0 when equal (build metadata ignored), positive when a > b.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

} // namespace framework::updater
