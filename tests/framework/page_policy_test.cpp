/*
 * Checks how a page's Content-Security-Policy is built from a base policy and script hashes, and
 * how the compiled front end looks up its files and page hashes; the second test skips when the
 * build holds no front end.
 */
#include <gtest/gtest.h>

#include "framework/frontend_files.hpp"
#include "framework/page_scheme.hpp"

namespace {

TEST(PagePolicy, HashesJoinScriptSrcInOrderAndOtherDirectivesStay)
{
    const char* scripts[] = { "'sha256-a'", "'sha256-b'" };
    // The page hash goes in before the script hashes, after the sources script-src already had.
    auto policy = framework::page_policy("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; object-src 'none'",
        { "'sha256-page'" }, scripts, 2);
    EXPECT_EQ(policy,
        "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-page' 'sha256-a' 'sha256-b'; "
        "object-src 'none'");
}

TEST(CompiledFrontend, EntryPagesAreFoundExactlyAndDecompress)
{
    auto frontend = framework::compiled_frontend();
    if (frontend.file_count == 0)
        GTEST_SKIP() << "built without a front end";
    const auto* index = frontend.find("/index.html");
    ASSERT_NE(index, nullptr);
    auto bytes = framework::FrontendDescriptor::decompress(*index);
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find("<div id=\"root\">"), std::string::npos);
    // Lookup is by exact path with its leading slash; a shorter name or a missing slash finds
    // nothing.
    EXPECT_EQ(frontend.find("/index.htm"), nullptr);
    EXPECT_EQ(frontend.find("index.html"), nullptr);
    EXPECT_EQ(frontend.page_hashes_of("/tray.html"), frontend.page_hashes_of("/mobile.html"));
    EXPECT_NE(frontend.page_hashes_of("/index.html"), frontend.page_hashes_of("/tray.html"));
    EXPECT_EQ(frontend.page_hashes_of("/index.html").front().size(), 53u);
}

} // namespace
