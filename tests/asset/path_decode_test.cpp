/*
 * Checks the two steps that turn an asset URL into a file path: taking the path part from the URI
 * without decoding it, then percent-decoding it exactly once. Also checks the test for ..
 * components.
 */
#include <gtest/gtest.h>

#include "asset_protocol/path_decode.hpp"

using namespace vorn_lib::asset_protocol;

TEST(UrlPathOf, KeepsThePathAsReceivedAndDropsHostQueryAndFragment)
{
    struct Case {
        const char* uri;
        const char* path;
    };
    // Host, query and fragment are dropped. A missing path becomes "/", and a doubled leading
    // slash is kept as sent.
    const Case cases[] = {
        { "asset://localhost/%2Fhome%2Fu%2Fa.mp3", "/%2Fhome%2Fu%2Fa.mp3" },
        { "asset://localhost/%2Fa.mp3?v=1#t=3", "/%2Fa.mp3" },
        { "asset://other.host/%2Fa", "/%2Fa" },
        { "asset://localhost/", "/" },
        { "asset://localhost", "/" },
        { "asset://localhost?x", "/" },
        { "asset:///x", "/x" },
        { "asset://localhost//x", "//x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_path_of(c.uri), c.path) << c.uri;
}

TEST(DecodeAssetPath, DecodesOnceByteByByte)
{
    struct Case {
        const char* url_path;
        std::string path;
    };
    // One leading slash is removed and escapes are decoded in either hex case. Broken escapes are
    // kept literally, and %25 decodes only once. Byte sequences that are not valid UTF-8 become
    // one replacement character per bad byte, while %00 stays a NUL byte.
    const Case cases[] = {
        { "/%2Fhome%2Fu%2Fa.mp3", "/home/u/a.mp3" },
        { "/%2fhome%2fu", "/home/u" },
        { "//x", "/x" },
        { "x", "x" },
        { "/", "" },
        { "", "" },
        { "/a%zzb", "a%zzb" },
        { "/a%4", "a%4" },
        { "/a%", "a%" },
        { "/a%%41", "a%A" },
        { "/a+b", "a+b" },
        { "/%252F", "%2F" },
        { "/%e4%B8%ad", "\xE4\xB8\xAD" },
        { "/%FF", "\xEF\xBF\xBD" },
        { "/a%C3", "a\xEF\xBF\xBD" },
        { "/%E4%B8x", "\xEF\xBF\xBDx" },
        { "/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "/%00", std::string(1, '\0') },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_asset_path(c.url_path), c.path) << c.url_path;
}

TEST(HasParentComponent, FindsOnlyWholeDotDotComponents)
{
    EXPECT_TRUE(has_parent_component(".."));
    EXPECT_TRUE(has_parent_component("/a/../b"));
    EXPECT_TRUE(has_parent_component("/a/.."));
    EXPECT_TRUE(has_parent_component("../a"));
    EXPECT_TRUE(has_parent_component("/a//../b"));
    EXPECT_FALSE(has_parent_component("/a/..b/c"));
    EXPECT_FALSE(has_parent_component("/a/b../c"));
    EXPECT_FALSE(has_parent_component("/a/.../c"));
    EXPECT_FALSE(has_parent_component("/a/./c"));
    EXPECT_FALSE(has_parent_component("/a/b"));
}
