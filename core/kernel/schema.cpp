/*
 * Validates JSON params against a tree of Schema nodes built with chained setters, and returns a
 * normalized copy or the first failure. check() starts at path "/", check_at dispatches on the
 * node's kind, and each check_* either returns a new value or an invalid_params error that carries
 * the path and a reason. Array and object checks recurse into child nodes held through shared_ptr,
 * extending the path with member_path, and stop at the first child that fails. A rule that the
 * node's kind never reads has no effect: length() on an integer node is ignored, for example.
 */
#include "kernel/schema.hpp"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vorn_core {

namespace {

std::string format_number(double value)
{
    // Whole values below 1e15 in magnitude print as integers, so a bound of 86400000 reads
    // "86400000" and not the stream's default "8.64e+07". Any other value uses the stream's
    // default formatting.
    if (std::floor(value) == value && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    std::ostringstream out;
    out << value;
    return out.str();
}

// Uses the ideographic enumeration comma with no spaces: {"a", "b"} gives "a、b", and an empty list
// gives an empty text.
std::string join(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty())
            text += "、";
        text += part;
    }
    return text;
}

std::optional<double> parse_number(const std::string& text)
{
    // strtod would skip leading blanks, so they are refused here. Trailing text fails the
    // end-pointer test, and results that are not finite ("inf", "1e999") are refused too. " 5" and
    // "5x" fail, while "5" and "-2.5" parse.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string member_path(const std::string& path, const std::string& name)
{
    // The root is not doubled: member "id" under "/" gives "/id", and index 2 under "/tags" gives
    // "/tags/2".
    return (path == "/" ? "" : path) + "/" + name;
}

} // namespace

// Counts each byte whose top two bits are not 10, which is each byte that starts a code point: "é"
// is two bytes and counts as 1.
std::size_t utf8_length(const std::string& text)
{
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80)
            ++count;
    return count;
}

Schema Schema::any() { return Schema(Kind::Any); }
Schema Schema::string() { return Schema(Kind::String); }
Schema Schema::integer() { return Schema(Kind::Integer); }
Schema Schema::number() { return Schema(Kind::Number); }
Schema Schema::boolean() { return Schema(Kind::Boolean); }
Schema Schema::object() { return Schema(Kind::Object); }

// The item schema is moved into shared ownership, so copies of this array node share one item
// node.
Schema Schema::array(Schema item)
{
    Schema schema(Kind::Array);
    schema.m_item = std::make_shared<Schema>(std::move(item));
    return schema;
}

Schema& Schema::length(std::size_t minimum, std::size_t maximum)
{
    m_min_length = minimum;
    m_max_length = maximum;
    return *this;
}

Schema& Schema::one_of(std::vector<std::string> choices)
{
    m_choices = std::move(choices);
    return *this;
}

Schema& Schema::range(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    return *this;
}

Schema& Schema::integer_choices(std::vector<long long> choices)
{
    m_integer_choices = std::move(choices);
    return *this;
}

Schema& Schema::items(std::size_t minimum, std::size_t maximum)
{
    m_min_items = minimum;
    m_max_items = maximum;
    return *this;
}

// Members are checked in the order they are added. A name added twice is checked twice, and the
// later result replaces the earlier one in the output.
Schema& Schema::required(std::string name, Schema member)
{
    m_members.push_back({ std::move(name), std::make_shared<Schema>(std::move(member)), true, std::nullopt });
    return *this;
}

Schema& Schema::optional(std::string name, Schema member)
{
    m_members.push_back({ std::move(name), std::make_shared<Schema>(std::move(member)), false, std::nullopt });
    return *this;
}

// The default applies only when the member is missing or null. It is written as given and is not
// checked against the member's schema.
Schema& Schema::with_default(std::string name, Schema member, json default_value)
{
    m_members.push_back(
        { std::move(name), std::make_shared<Schema>(std::move(member)), false, std::move(default_value) });
    return *this;
}

CoreResult<json> Schema::check(const json& value) const
{
    // A request without params is a request with empty params.
    if (m_kind == Kind::Object && value.is_null())
        return check_at(json::object(), "/");
    // For kinds other than Object, null goes on to the kind check, where it fails everywhere
    // except Any.
    return check_at(value, "/");
}

CoreResult<json> Schema::check_at(const json& value, const std::string& path) const
{
    switch (m_kind) {
    case Kind::Any:
        return value;
    case Kind::String:
        return check_string(value, path);
    case Kind::Integer:
    case Kind::Number:
        return check_number(value, path);
    case Kind::Boolean:
        return check_boolean(value, path);
    case Kind::Array:
        return check_array(value, path);
    case Kind::Object:
        return check_object(value, path);
    }
    // Reached only when m_kind holds a value outside the enum, because every enumerator returns
    // inside the switch.
    return value;
}

CoreResult<json> Schema::check_string(const json& value, const std::string& path) const
{
    std::string text;
    if (!value.is_string())
        return invalid_params(path, "应为文本");
    text = value.get<std::string>();

    // When choices are set they decide alone: the length bounds are not consulted for that node.
    if (!m_choices.empty()) {
        for (const auto& choice : m_choices)
            if (choice == text)
                return json(text);
        return invalid_params(path, "应为以下之一：" + join(m_choices));
    }
    std::size_t characters = utf8_length(text);
    // A minimum of 1 gets the reason "cannot be empty" rather than a count. For example, length(1,
    // 40) given "" fails with 不能为空.
    if (m_min_length && characters < *m_min_length) {
        if (*m_min_length == 1)
            return invalid_params(path, "不能为空");
        return invalid_params(path, "至少要有 " + std::to_string(*m_min_length) + " 个字符");
    }
    if (m_max_length && characters > *m_max_length)
        return invalid_params(path, "最多 " + std::to_string(*m_max_length) + " 个字符");
    return json(text);
}

CoreResult<json> Schema::check_number(const json& value, const std::string& path) const
{
    bool want_integer = m_kind == Kind::Integer;
    std::string type_reason = want_integer ? "应为整数" : "应为数字";
    std::optional<double> number;
    // Accepts JSON numbers, numeric strings and booleans: "5" reads as 5 and true as 1.0. Null,
    // arrays and objects leave number empty and fail with the type reason.
    if (value.is_number())
        number = value.get<double>();
    else if (value.is_string())
        number = parse_number(value.get<std::string>());
    else if (value.is_boolean())
        number = value.get<bool>() ? 1.0 : 0.0;
    if (!number)
        return invalid_params(path, type_reason);
    // An integer node refuses fractions with the same reason as a wrong type: "2.5" fails, while
    // "3.0" passes and becomes 3.
    if (want_integer && std::floor(*number) != *number)
        return invalid_params(path, type_reason);

    // Integer choices take the place of the range check. A match returns the choice itself as an
    // integer, so "2" yields 2, and a miss lists every choice.
    if (!m_integer_choices.empty()) {
        for (long long choice : m_integer_choices)
            if (static_cast<double>(choice) == *number)
                return json(choice);
        std::vector<std::string> names;
        for (long long choice : m_integer_choices)
            names.push_back(std::to_string(choice));
        return invalid_params(path, "应为以下之一：" + join(names));
    }
    // The message names whichever bounds are set. With range(1, 200), a limit of 0 fails with "应在
    // 1 到 200 之间".
    if ((m_minimum && *number < *m_minimum) || (m_maximum && *number > *m_maximum)) {
        std::string low = m_minimum ? format_number(*m_minimum) : "";
        std::string high = m_maximum ? format_number(*m_maximum) : "";
        if (m_minimum && m_maximum)
            return invalid_params(path, "应在 " + low + " 到 " + high + " 之间");
        if (m_minimum)
            return invalid_params(path, "应不小于 " + low);
        return invalid_params(path, "应不大于 " + high);
    }
    // Integer nodes answer a JSON integer, so 3.0 or "3" becomes 3. Number nodes keep the double.
    if (want_integer)
        return json(static_cast<long long>(*number));
    return json(*number);
}

CoreResult<json> Schema::check_boolean(const json& value, const std::string& path) const
{
    if (value.is_boolean())
        return value;
    // Besides real booleans, accepts only integer 0 and 1 and the strings "true", "false", "1" and
    // "0". A floating value such as 1.0 is not an integer in the JSON value and fails.
    if (value.is_number_integer() && (value.get<long long>() == 0 || value.get<long long>() == 1))
        return json(value.get<long long>() == 1);
    if (value.is_string()) {
        auto text = value.get<std::string>();
        if (text == "true" || text == "1")
            return json(true);
        if (text == "false" || text == "0")
            return json(false);
    }
    return invalid_params(path, "应为布尔值");
}

CoreResult<json> Schema::check_array(const json& value, const std::string& path) const
{
    if (!value.is_array())
        return invalid_params(path, "应为数组");
    // Item counts are checked before any item is. The result is a new array of normalized items,
    // and a failing item reports a path such as "/tags/3".
    if (m_min_items && value.size() < *m_min_items)
        return invalid_params(path, "至少要有 " + std::to_string(*m_min_items) + " 项");
    if (m_max_items && value.size() > *m_max_items)
        return invalid_params(path, "最多 " + std::to_string(*m_max_items) + " 项");
    json result = json::array();
    for (std::size_t index = 0; index < value.size(); ++index) {
        // m_item is set by Schema::array, which is the only factory that makes an Array node.
        auto item = m_item->check_at(value[index], member_path(path, std::to_string(index)));
        if (!item)
            return tl::unexpected(item.error());
        result.push_back(std::move(*item));
    }
    return result;
}

CoreResult<json> Schema::check_object(const json& value, const std::string& path) const
{
    if (!value.is_object())
        return invalid_params(path, "应为对象");
    // Only listed members are copied into result, so keys outside the shape are dropped here.
    json result = json::object();
    for (const auto& member : m_members) {
        std::string here = member_path(path, member.name);
        auto found = value.find(member.name);
        // A null member counts as absent. A required member then fails, a member with a default
        // gets it, and any other member is left out of the result.
        if (found == value.end() || found->is_null()) {
            if (member.is_required)
                return invalid_params(here, "缺少必填项");
            if (member.default_value)
                result[member.name] = *member.default_value;
            continue;
        }
        auto checked = member.schema->check_at(*found, here);
        if (!checked)
            return tl::unexpected(checked.error());
        result[member.name] = std::move(*checked);
    }
    // An object schema without members keeps whatever it is given (free-form maps such as settings values).
    if (m_members.empty())
        return value;
    return result;
}

} // namespace vorn_core
