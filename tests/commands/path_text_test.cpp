/*
 * Checks that utf8_lossy keeps valid UTF-8 byte for byte and replaces invalid bytes with the
 * replacement sequence; the cases fix how many replacements each kind of broken input yields.
 */
#include "grants/path_text.hpp"

#include <gtest/gtest.h>

TEST(PathText, KeepsValidUtf8AndReplacesEachBrokenSequence)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        { "/tmp/a.txt", "/tmp/a.txt" },
        { "/tmp/\xE8\xAF\x8D.txt", "/tmp/\xE8\xAF\x8D.txt" },
        { "/tmp/\xFF.txt", "/tmp/\xEF\xBF\xBD.txt" },
        { "/tmp/\xE8\xAF.txt", "/tmp/\xEF\xBF\xBD.txt" },
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "a\xF0\x9F\x98", "a\xEF\xBF\xBD" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(vorn::utf8_lossy(c.bytes), c.text);
}
