/*
 * Reads typed command arguments out of an invocation's JSON object. Every reader goes through
 * member, which fails when the call carried raw bytes or a non-object, and which treats absent and
 * null alike as nullptr. Required readers then report the key as missing, and optional readers
 * return nullopt. Type problems go through wrong_type, which names what was found through
 * json_kind. All error texts are built by invalid, so each one carries the key and the command.
 */
#include "commands/argument_readers.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace vorn_lib::commands {
namespace {

std::string_view json_kind(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    case json::value_t::number_integer:
        // A signed value below zero is reported as "a negative integer"; non-negative signed
        // values and unsigned values both read "an integer".
        return value.get<int64_t>() < 0 ? "a negative integer" : "an integer";
    case json::value_t::number_unsigned:
        return "an integer";
    case json::value_t::number_float:
        return "a floating point number";
    default:
        return "an unsupported value";
    }
}

// Only integer-typed JSON counts: 3.0 is a float and gives nullopt, as does an unsigned value
// above INT64_MAX.
std::optional<int64_t> integer_of(const json& value)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    return std::nullopt;
}

} // namespace

// Prefixes every argument error with the key and the command name.
vorn::Error ArgumentReader::invalid(std::string_view key, std::string_view reason) const
{
    return vorn::make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, m_invoke.command, reason));
}

// The full text repeats the names; for key "path" on command "open" it reads "invalid args `path`
// for command `open`: command open missing required key path".
vorn::Error ArgumentReader::missing(std::string_view key) const
{
    return invalid(key, fmt::format("command {} missing required key {}", m_invoke.command, key));
}

vorn::Error ArgumentReader::wrong_type(std::string_view key, std::string_view expected, const json& found) const
{
    return invalid(key, fmt::format("invalid type: {}, expected {}", json_kind(found), expected));
}

vorn::Result<const json*> ArgumentReader::member(std::string_view key) const
{
    // Raw-byte bodies and non-object arguments are both refused here, before any key lookup, so
    // every reader fails the same way on them.
    if (m_invoke.raw_body || !m_invoke.args.is_object())
        return vorn::make_error(
            fmt::format("命令 {} 的调用带的是原始字节，不是 JSON 参数对象，读不到参数 {}", m_invoke.command, key));
    auto it = m_invoke.args.find(key);
    // A null member counts as absent, so required readers report it as missing rather than as the
    // wrong type.
    if (it == m_invoke.args.end() || it->is_null())
        return nullptr;
    return &*it;
}

vorn::Result<std::string> ArgumentReader::text(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return missing(key);
    if (!value->is_string())
        return wrong_type(key, "a string", *value);
    return value->get<std::string>();
}

vorn::Result<std::optional<std::string>> ArgumentReader::optional_text(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        return wrong_type(key, "a string", *value);
    return value->get<std::string>();
}

vorn::Result<bool> ArgumentReader::boolean(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return missing(key);
    if (!value->is_boolean())
        return wrong_type(key, "a boolean", *value);
    return value->get<bool>();
}

vorn::Result<std::optional<bool>> ArgumentReader::optional_boolean(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        return wrong_type(key, "a boolean", *value);
    return value->get<bool>();
}

vorn::Result<uint32_t> ArgumentReader::count(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return missing(key);
    auto number = integer_of(*value);
    // Floats and integers outside 0..4294967295 are all reported as a type error; -1, for example,
    // reads "invalid type: a negative integer, expected an integer from 0 to 4294967295".
    if (!number || *number < 0 || *number > std::numeric_limits<uint32_t>::max())
        return wrong_type(key, "an integer from 0 to 4294967295", *value);
    return static_cast<uint32_t>(*number);
}

vorn::Result<std::optional<double>> ArgumentReader::optional_number(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        return wrong_type(key, "a number", *value);
    // Integer members are accepted as well and converted to double.
    return value->get<double>();
}

vorn::Result<std::optional<Position>> ArgumentReader::optional_position(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return std::nullopt;
    constexpr std::string_view expected = R"(a position {"Logical":{"x","y"}} or {"Physical":{"x","y"}})";
    // Exactly one member is required, and its name selects the variant.
    if (!value->is_object() || value->size() != 1)
        return wrong_type(key, expected, *value);
    auto only = value->items().begin();
    const std::string tag = only.key();
    const json& point = only.value();
    // Both members are checked before they are read through const indexing below.
    if (!point.is_object() || !point.contains("x") || !point.contains("y"))
        return wrong_type(key, expected, *value);
    const json& x = point["x"];
    const json& y = point["y"];
    // Logical takes any JSON numbers, with integers converted to double:
    // {"Logical":{"x":1,"y":2.5}} gives (1.0, 2.5).
    if (tag == "Logical") {
        if (!x.is_number() || !y.is_number())
            return invalid(key, "logical coordinates must be numbers");
        return Position(framework::LogicalPosition { x.get<double>(), y.get<double>() });
    }
    if (tag == "Physical") {
        auto px = integer_of(x);
        auto py = integer_of(y);
        // Physical needs integer-typed members within int32: {"Physical":{"x":10,"y":-5}} gives
        // (10, -5), while an x of 1.5 or 3000000000 is refused.
        auto fits = [](std::optional<int64_t> n) {
            return n && *n >= std::numeric_limits<int32_t>::min() && *n <= std::numeric_limits<int32_t>::max();
        };
        if (!fits(px) || !fits(py))
            return invalid(key, "physical coordinates must be signed 32-bit integers");
        return Position(framework::PhysicalPosition { static_cast<int32_t>(*px), static_cast<int32_t>(*py) });
    }
    return invalid(key, fmt::format("unknown position variant `{}`, expected `Logical` or `Physical`", tag));
}

vorn::Result<std::optional<json>> ArgumentReader::optional_json(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return std::nullopt;
    // The member is returned as a copy, whatever its JSON type.
    return *value;
}

vorn::Result<std::vector<std::string>> ArgumentReader::text_list(std::string_view key) const
{
    const json* value = VORN_TRY(member(key));
    if (!value)
        return missing(key);
    if (!value->is_array())
        return wrong_type(key, "a sequence of strings", *value);
    std::vector<std::string> texts;
    texts.reserve(value->size());
    for (const auto& item : *value) {
        // Any non-string item rejects the whole list, and the kind named in the text is that of
        // the whole array, not of the item.
        if (!item.is_string())
            return wrong_type(key, "a sequence of strings", *value);
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

std::string state_not_managed_text(std::string_view command, std::string_view key)
{
    return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before "
                       "using this command",
                       key, command);
}

} // namespace vorn_lib::commands
