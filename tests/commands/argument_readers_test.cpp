/*
 * Tests ArgumentReader, which reads typed values by key out of a framework::Invoke's JSON args.
 * Each test builds an invoke whose args hold one key "k" and reads it through a lambda. It then
 * checks either the accepted value or that the error names both the key and the command. Together
 * the tests fix which JSON kinds each reader accepts, how optional readers treat absent and null
 * keys, and that a raw-body invoke fails every value reader.
 */
#include "commands/argument_readers.hpp"

#include <gtest/gtest.h>

using vorn::json;
using vorn_lib::commands::ArgumentReader;
using vorn_lib::commands::Position;

namespace {

// Sets only the command and args; every other field of the invoke keeps its default.
framework::Invoke invoke_with(json args, std::string command = "some_command")
{
    framework::Invoke invoke;
    invoke.command = std::move(command);
    invoke.args = std::move(args);
    return invoke;
}

// Asserts that reading the value under "k" fails and that the message quotes the key in backticks
// and names the command. The command is "the_command" rather than the default, so the check proves
// the caller's own name is used.
template <typename Read>
void expect_rejected(const json& value, Read read)
{
    auto invoke = invoke_with(json { { "k", value } }, "the_command");
    auto result = read(ArgumentReader(invoke));
    ASSERT_FALSE(result.has_value()) << value.dump();
    EXPECT_NE(result.error().find("`k`"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("the_command"), std::string::npos) << result.error();
}

// Runs the reader lambda on {"k": value} and returns its result unchecked, so the caller decides
// whether to take .value() or inspect the error.
template <typename Read>
auto read_value(const json& value, Read read)
{
    auto invoke = invoke_with(json { { "k", value } });
    return read(ArgumentReader(invoke));
}

} // namespace

TEST(ArgumentReader, TextAcceptsOnlyStrings)
{
    auto read = [](const ArgumentReader& r) { return r.text("k"); };
    // An empty string is a valid text value, not a missing one.
    EXPECT_EQ(read_value("", read).value(), "");
    EXPECT_EQ(read_value("a b", read).value(), "a b");
    // For a required text, null is a wrong kind just like numbers, booleans, arrays and objects.
    for (const json& bad : { json(nullptr), json(1), json(true), json::array({ "a" }), json::object() })
        expect_rejected(bad, read);
}

TEST(ArgumentReader, MissingRequiredKeyNamesKeyAndCommand)
{
    // With no key at all, the error must also say "missing", besides naming the key and the
    // command.
    auto invoke = invoke_with(json::object(), "open_path");
    auto result = ArgumentReader(invoke).text("path");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("path"), std::string::npos);
    EXPECT_NE(result.error().find("open_path"), std::string::npos);
    EXPECT_NE(result.error().find("missing"), std::string::npos);
}

TEST(ArgumentReader, OptionalTextTreatsAbsentAndNullAsNone)
{
    auto invoke = invoke_with(json::object());
    // An absent key and an explicit null both succeed with nullopt inside; neither is an error.
    EXPECT_EQ(ArgumentReader(invoke).optional_text("k").value(), std::nullopt);
    auto read = [](const ArgumentReader& r) { return r.optional_text("k"); };
    EXPECT_EQ(read_value(nullptr, read).value(), std::nullopt);
    EXPECT_EQ(read_value("x", read).value(), std::optional<std::string>("x"));
    expect_rejected(5, read);
}

TEST(ArgumentReader, BooleansAcceptOnlyTrueAndFalse)
{
    auto required = [](const ArgumentReader& r) { return r.boolean("k"); };
    auto optional = [](const ArgumentReader& r) { return r.optional_boolean("k"); };
    EXPECT_TRUE(read_value(true, required).value());
    EXPECT_FALSE(read_value(false, required).value());
    EXPECT_EQ(read_value(nullptr, optional).value(), std::nullopt);
    EXPECT_EQ(read_value(true, optional).value(), std::optional<bool>(true));
    // There is no coercion: 0, 1 and the string "true" are rejected by both readers.
    for (const json& bad : { json(0), json(1), json("true") }) {
        expect_rejected(bad, required);
        expect_rejected(bad, optional);
    }
    // Null means none only for the optional reader; the required one rejects it.
    expect_rejected(nullptr, required);
}

TEST(ArgumentReader, CountIsAnUnsigned32BitInteger)
{
    auto read = [](const ArgumentReader& r) { return r.count("k"); };
    EXPECT_EQ(read_value(0, read).value(), 0u);
    EXPECT_EQ(read_value(7, read).value(), 7u);
    // 4294967295 is 2^32 - 1, the largest accepted value; one more, 4294967296, is rejected below.
    EXPECT_EQ(read_value(4294967295ull, read).value(), 4294967295u);
    // A JSON float is rejected even when it is whole, as with 2.0. Negative, string, null and
    // boolean values are rejected too.
    for (const json& bad :
         { json(-1), json(2.5), json(2.0), json(4294967296ull), json("3"), json(nullptr), json(true) })
        expect_rejected(bad, read);
}

TEST(ArgumentReader, OptionalNumberAcceptsAnyNumber)
{
    auto read = [](const ArgumentReader& r) { return r.optional_number("k"); };
    EXPECT_EQ(read_value(0.25, read).value(), std::optional<double>(0.25));
    // An integer JSON value also reads as a double.
    EXPECT_EQ(read_value(-3, read).value(), std::optional<double>(-3));
    EXPECT_EQ(read_value(nullptr, read).value(), std::nullopt);
    // A numeric string does not count as a number.
    expect_rejected("0.5", read);
}

TEST(ArgumentReader, PositionInBothForms)
{
    auto read = [](const ArgumentReader& r) { return r.optional_position("k"); };
    // A position is an object with exactly one key, "Logical" or "Physical", wrapping x and y.
    // Logical accepts fractions and negatives.
    auto logical = read_value(json::parse(R"({"Logical":{"x":10.5,"y":-2}})"), read).value();
    ASSERT_TRUE(logical && std::holds_alternative<framework::LogicalPosition>(*logical));
    EXPECT_DOUBLE_EQ(std::get<framework::LogicalPosition>(*logical).x, 10.5);
    EXPECT_DOUBLE_EQ(std::get<framework::LogicalPosition>(*logical).y, -2);

    // Physical coordinates are integers up to 2147483647, which is 2^31 - 1.
    auto physical = read_value(json::parse(R"({"Physical":{"x":-5,"y":2147483647}})"), read).value();
    ASSERT_TRUE(physical && std::holds_alternative<framework::PhysicalPosition>(*physical));
    EXPECT_EQ(std::get<framework::PhysicalPosition>(*physical).x, -5);
    EXPECT_EQ(std::get<framework::PhysicalPosition>(*physical).y, 2147483647);

    EXPECT_EQ(read_value(nullptr, read).value(), std::nullopt);
    // Rejected cases: a fractional or too large (2^31) Physical coordinate, a string coordinate, a
    // missing y, no wrapper key, both wrapper keys, an array and a bare string.
    for (const char* bad : { R"({"Physical":{"x":1.5,"y":2}})", R"({"Physical":{"x":2147483648,"y":0}})",
                             R"({"Logical":{"x":"1","y":2}})", R"({"Logical":{"x":1}})", R"({"x":1,"y":2})",
                             R"({"Logical":{"x":1,"y":2},"Physical":{"x":1,"y":2}})", R"([1,2])", R"("Logical")" })
        expect_rejected(json::parse(bad), read);
}

TEST(ArgumentReader, OptionalJsonKeepsAnyValueButNull)
{
    auto read = [](const ArgumentReader& r) { return r.optional_json("k"); };
    // Every non-null kind comes back unchanged, including falsy values such as 0, false and an
    // empty object.
    for (const json& value : { json::array({ 1 }), json("s"), json(0), json::object(), json(false) })
        EXPECT_EQ(read_value(value, read).value(), std::optional<json>(value));
    EXPECT_EQ(read_value(nullptr, read).value(), std::nullopt);
}

TEST(ArgumentReader, TextListNeedsAnArrayOfStrings)
{
    auto read = [](const ArgumentReader& r) { return r.text_list("k"); };
    // Duplicates and empty strings are kept, in order.
    EXPECT_EQ(read_value(json::array({ "a", "a", "" }), read).value(), (std::vector<std::string> { "a", "a", "" }));
    EXPECT_TRUE(read_value(json::array(), read).value().empty());
    for (const json& bad : { json::array({ "a", 1 }), json("a"), json(nullptr), json::object() })
        expect_rejected(bad, read);
}

TEST(ArgumentReader, RawBytesAreRejectedByEveryValueReader)
{
    // raw_body is set, so every reader must fail even though args hold a valid string under "k".
    auto invoke = invoke_with(json { { "k", "v" } });
    invoke.raw_body = true;
    ArgumentReader reader(invoke);
    EXPECT_FALSE(reader.text("k"));
    EXPECT_FALSE(reader.optional_text("k"));
    EXPECT_FALSE(reader.optional_boolean("k"));
    EXPECT_FALSE(reader.optional_json("k"));
    EXPECT_FALSE(reader.text_list("k"));
    EXPECT_NE(reader.text("k").error().find("原始字节"), std::string::npos);
}
