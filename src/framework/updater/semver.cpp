/*
 * Parses and orders semantic versions. parse_version strips an optional leading "v", then takes
 * build metadata after the first "+", then pre-release identifiers after the first "-", and
 * finally requires exactly three dot-separated numbers. compare_versions orders by major, minor
 * and patch, then by pre-release identifiers, and never looks at build metadata.
 */
#include "framework/updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace framework::updater {
namespace {

    bool is_digits(std::string_view text)
    {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    bool is_identifier(std::string_view text)
    {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        });
    }

    // A numeric part: digits without a leading zero (except "0" itself).
    bool parse_number(std::string_view text, uint64_t& out)
    {
        // from_chars also fails beyond the uint64_t range, so an all-digit part of 21 digits is
        // refused instead of wrapping.
        if (!is_digits(text) || (text.size() > 1 && text[0] == '0'))
            return false;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size();
    }

    // Keeps empty parts: "1..2" gives "1", "", "2", and "" gives one empty part, which the
    // identifier checks then refuse.
    std::vector<std::string_view> split(std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        size_t start = 0;
        for (;;) {
            size_t at = text.find(separator, start);
            parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
            if (at == std::string_view::npos)
                return parts;
            start = at + 1;
        }
    }

    int compare_identifiers(const std::string& a, const std::string& b)
    {
        bool a_numeric = is_digits(a);
        bool b_numeric = is_digits(b);
        // Numeric identifiers carry no leading zeros, so a shorter one is smaller and equal
        // lengths compare character by character: "9" before "10", "10" before "11".
        if (a_numeric && b_numeric) {
            if (a.size() != b.size())
                return a.size() < b.size() ? -1 : 1;
            return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
        }
        // A numeric identifier ranks below any alphanumeric one, and two alphanumeric ones compare
        // in ASCII byte order, so "Beta" sorts before "alpha".
        if (a_numeric != b_numeric)
            return a_numeric ? -1 : 1;
        int order = a.compare(b);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }

    template <typename T> int three_way(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

vorn::Result<SemanticVersion> parse_version(std::string_view text)
{
    auto invalid = [&] { return vorn::make_error("版本号无效：" + std::string(text)); };
    std::string_view rest = text;
    if (!rest.empty() && rest[0] == 'v')
        rest.remove_prefix(1);

    SemanticVersion version;
    // Build metadata is split off first, so a "-" inside it never starts a pre-release:
    // "1.0.0+a-b" has build "a-b" and no pre-release.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        for (auto part : split(version.build, '.'))
            if (!is_identifier(part))
                return invalid();
        rest = rest.substr(0, plus);
    }
    // The first "-" starts the pre-release and later hyphens belong to its identifiers, so
    // "1.0.0-rc-1" has the single identifier "rc-1".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split(rest.substr(dash + 1), '.')) {
            uint64_t ignored = 0;
            // Alphanumeric identifiers are free-form, but an all-digit one must be a number
            // without a leading zero, so "01" is refused.
            if (!is_identifier(part) || (is_digits(part) && !parse_number(part, ignored)))
                return invalid();
            version.prerelease.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3 || !parse_number(core[0], version.major) || !parse_number(core[1], version.minor)
        || !parse_number(core[2], version.patch))
        return invalid();
    return version;
}

// Returns -1, 0 or 1; versions that differ only in build metadata compare equal.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b)
{
    if (int order = three_way(a.major, b.major))
        return order;
    if (int order = three_way(a.minor, b.minor))
        return order;
    if (int order = three_way(a.patch, b.patch))
        return order;
    // A pre-release ranks below the release itself.
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? 1 : -1;
    // When the shared leading identifiers are equal, the longer list ranks higher: "1.0.0-alpha" <
    // "1.0.0-alpha.1".
    size_t common = std::min(a.prerelease.size(), b.prerelease.size());
    for (size_t i = 0; i < common; ++i)
        if (int order = compare_identifiers(a.prerelease[i], b.prerelease[i]))
            return order;
    return three_way(a.prerelease.size(), b.prerelease.size());
}

} // namespace framework::updater
