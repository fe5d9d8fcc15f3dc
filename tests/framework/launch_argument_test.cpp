#include <gtest/gtest.h>

#include "framework/launch_argument.hpp"

using framework::launch_argument;

TEST(LaunchArgument, LinksWithBytesThatAreNotUtf8GetThemAsEscapes)
{
    struct Case {
        std::string_view given;
        std::string_view handed_on;
    } cases[] = {
        { "vorn://read/\xFF\xFE", "vorn://read/%FF%FE" },
        { "vorn://import?url=caf\xE9", "vorn://import?url=caf%E9" },
        // Well-formed text around the bad bytes, and a truncated sequence, keep their own form.
        { "vorn://read/\xE4\xBD\xA0\xE4\xBD", "vorn://read/\xE4\xBD\xA0%E4%BD" },
        { "VORN+x.y-z:\x80", "VORN+x.y-z:%80" },
        // Plain UTF-8 links, paths and options are handed on untouched, bad bytes and all.
        { "vorn://read/\xE4\xBD\xA0", "vorn://read/\xE4\xBD\xA0" },
        { "vorn://read/%FF", "vorn://read/%FF" },
        { "/tmp/caf\xE9.txt", "/tmp/caf\xE9.txt" },
        { "notes/\xFF:x", "notes/\xFF:x" },
        { "1x:\xFF", "1x:\xFF" },
        { "--automation", "--automation" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(launch_argument(c.given), c.handed_on) << c.given;
}
