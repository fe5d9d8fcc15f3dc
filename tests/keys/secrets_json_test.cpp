/*
 * Tests how the store's JSON text is parsed and written: parse_secrets accepts only an object
 * whose members are all strings and reports any other input as a message with line and column.
 * Surrounding whitespace is accepted, and the last duplicate wins. serialize_secrets writes
 * compactly in byte order with the standard escapes, and the two round-trip.
 */
#include <gtest/gtest.h>

#include "keys/secrets_json.hpp"

namespace {

using vorn_lib::keys::parse_secrets;
using vorn_lib::keys::SecretMap;
using vorn_lib::keys::serialize_secrets;

struct BadFile {
    std::string text;
    std::string message;
};

TEST(SecretsJson, RefusesEverythingButAnObjectOfStrings)
{
    // Columns count the characters already read: "42" reports column 2, after the whole number,
    // and {"a":1} reports column 6, at the 1.
    std::vector<BadFile> cases = {
        { "", "EOF while parsing a value at line 1 column 0" },
        { "  \n ", "EOF while parsing a value at line 2 column 1" },
        { "[]", "invalid type: sequence, expected a map at line 1 column 0" },
        { "42", "invalid type: integer `42`, expected a map at line 1 column 2" },
        { "\"x\"", "invalid type: string \"x\", expected a map at line 1 column 3" },
        { "x", "expected value at line 1 column 1" },
        { R"({"a":1})", "invalid type: integer `1`, expected a string at line 1 column 6" },
        { R"({"a":null})", "invalid type: null, expected a string at line 1 column 9" },
        { R"({"a":{}})", "invalid type: map, expected a string at line 1 column 5" },
        { R"({"a":"b"} x)", "trailing characters at line 1 column 11" },
        { R"({"a":"b",})", "trailing comma at line 1 column 10" },
        { R"({"a" "b"})", "expected `:` at line 1 column 6" },
        { R"({"a":"b" "c":"d"})", "expected `,` or `}` at line 1 column 10" },
        { R"({1:"b"})", "key must be a string at line 1 column 2" },
        { R"({"a":"b)", "EOF while parsing a string at line 1 column 7" },
        { R"({"a":"b")", "EOF while parsing an object at line 1 column 8" },
        { "{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7" },
        { R"({"a":"\q"})", "invalid escape at line 1 column 8" },
    };
    for (auto& c : cases) {
        auto parsed = parse_secrets(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

TEST(SecretsJson, ReadsObjectsWithSpaceEscapesAndDuplicates)
{
    auto parsed = parse_secrets(" \n{ \"a\" : \"x\", \"\" : \"\\u4e2d\\n\\ud83d\\ude00\" ,\"a\":\"y\"}\n\t");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, (SecretMap { { "", "中\n😀" }, { "a", "y" } }));
    EXPECT_EQ(parse_secrets("{}").value(), SecretMap {});
}

TEST(SecretsJson, WritesCompactlyInByteOrderWithStandardEscapes)
{
    EXPECT_EQ(serialize_secrets({}), "{}");
    EXPECT_EQ(serialize_secrets({ { "b", "1" }, { "B", "2" }, { "a", "3" } }), R"({"B":"2","a":"3","b":"1"})");
    EXPECT_EQ(serialize_secrets({ { "k", std::string("\"\\\b\t\n\f\r\x01\x1f/中") } }),
        "{\"k\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/中\"}");
    // Round trip.
    SecretMap map { { "z\x7f", "é" }, { "\xe4\xb8\xad", "\t" } };
    // The key "z\x7f" checks that DEL, which is not a control character in JSON, is carried
    // through unescaped both ways.
    EXPECT_EQ(parse_secrets(serialize_secrets(map)).value(), map);
}

} // namespace
