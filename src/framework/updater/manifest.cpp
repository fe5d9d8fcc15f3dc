/*
 * Parses the update manifest JSON and the RFC 3339 publication time it may carry. parse_manifest
 * checks the document field by field: it requires version and the chosen target's url and
 * signature, treats absent or null notes and pub_date as unset, and hands pub_date to
 * parse_rfc3339. Each failure becomes an error naming the field at fault. parse_rfc3339 reads
 * fixed-width fields from left to right with read_digits and take, each of which consumes from the
 * front of the remaining text only on success.
 */
#include "framework/updater/manifest.hpp"

#include <charconv>

#include "util/bounded_json.hpp"

namespace framework::updater {
namespace {

    // Reads exactly count ASCII digits into out and fails without consuming on short text or a
    // non-digit. Example: "2024-05" with count 4 gives 2024 and leaves "-05".
    bool read_digits(std::string_view& text, size_t count, unsigned& out)
    {
        if (text.size() < count)
            return false;
        out = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text[i];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + unsigned(c - '0');
        }
        text.remove_prefix(count);
        return true;
    }

    // Consumes one character if it is one of any_of, so "Tt " accepts an upper or lower T or a
    // space as the date-time separator.
    bool take(std::string_view& text, std::string_view any_of)
    {
        if (text.empty() || any_of.find(text[0]) == std::string_view::npos)
            return false;
        text.remove_prefix(1);
        return true;
    }

    bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

    unsigned days_in_month(int64_t year, unsigned month)
    {
        static constexpr unsigned days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        // month must already be 1-12; in parse_rfc3339 the range check comes earlier in the same
        // short-circuit condition, so the array is never indexed out of range.
        return month == 2 && is_leap(year) ? 29 : days[month - 1];
    }

} // namespace

vorn::Result<OffsetDateTime> parse_rfc3339(std::string_view text)
{
    auto invalid = vorn::make_error("发布时间格式无效：" + std::string(text));
    std::string_view rest = text;
    OffsetDateTime at;
    unsigned year = 0;
    if (!read_digits(rest, 4, year) || !take(rest, "-") || !read_digits(rest, 2, at.month) || !take(rest, "-")
        || !read_digits(rest, 2, at.day) || !take(rest, "Tt ") || !read_digits(rest, 2, at.hour) || !take(rest, ":")
        || !read_digits(rest, 2, at.minute) || !take(rest, ":") || !read_digits(rest, 2, at.second))
        return invalid;
    at.year = year;
    // Fractional seconds may have any number of digits and are dropped; a dot with no digits after
    // it is refused.
    if (take(rest, ".")) {
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 0)
            return invalid;
        rest.remove_prefix(digits);
    }
    if (take(rest, "Zz")) {
        at.offset_minutes = 0;
    } else {
        // The sign is looked at before take consumes it. Example: "-08:00" gives -(8*60+0) = -480
        // minutes.
        int sign = rest.starts_with('-') ? -1 : 1;
        unsigned hours = 0;
        unsigned minutes = 0;
        // The offset needs its colon and two-digit hours and minutes, so "+0800" is refused.
        if (!take(rest, "+-") || !read_digits(rest, 2, hours) || !take(rest, ":") || !read_digits(rest, 2, minutes)
            || hours > 23 || minutes > 59)
            return invalid;
        at.offset_minutes = sign * int(hours * 60 + minutes);
    }
    // Nothing may follow the offset. Ranges are checked only once all fields are read: second 60
    // is allowed for a leap second, and the day is checked against its month, so 2023-02-29 fails
    // while 2024-02-29 passes.
    if (!rest.empty() || at.month < 1 || at.month > 12 || at.day < 1 || at.day > days_in_month(at.year, at.month)
        || at.hour > 23 || at.minute > 59 || at.second > 60)
        return invalid;
    return at;
}

vorn::Result<Manifest> parse_manifest(std::string_view text, std::string_view target)
{
    auto invalid = [](std::string_view what) { return vorn::make_error("更新清单无效：" + std::string(what)); };
    auto document = vorn::parse_bounded_json(text).value;
    if (document.is_discarded() || !document.is_object())
        return invalid("不是 JSON 对象");

    Manifest manifest;
    auto version = document.find("version");
    if (version == document.end() || !version->is_string())
        return invalid("version");
    manifest.version = version->get<std::string>();

    // notes and pub_date are optional: absent or null leaves them unset, while a value of the
    // wrong type fails the whole manifest.
    if (auto notes = document.find("notes"); notes != document.end() && !notes->is_null()) {
        if (!notes->is_string())
            return invalid("notes");
        manifest.notes = notes->get<std::string>();
    }
    if (auto date = document.find("pub_date"); date != document.end() && !date->is_null()) {
        if (!date->is_string())
            return invalid("pub_date");
        auto parsed = parse_rfc3339(date->get<std::string>());
        if (!parsed)
            return invalid("pub_date");
        manifest.pub_date = *parsed;
    }

    auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object())
        return invalid("platforms");
    // A missing target gets its own message naming the platform, apart from the generic text used
    // for a malformed entry.
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end())
        return vorn::make_error("更新清单里没有本平台（" + std::string(target) + "）的安装包");
    if (!entry->is_object())
        return invalid(target);
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    // Both url and signature must be strings; their contents are not checked here.
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
        return invalid(target);
    manifest.url = url->get<std::string>();
    manifest.signature = signature->get<std::string>();
    return manifest;
}

} // namespace framework::updater
