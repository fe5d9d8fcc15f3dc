/*
 * Tests the glob matcher, the escaping that makes a path into a literal pattern prefix, and
 * AssetScope. AssetScope decides which absolute paths may be served: it expands $APPDATA patterns
 * from configuration against a data directory. The fixture tests check that symbolic links are
 * judged by where they lead and that a linked data directory still matches. The last test shows
 * that a deny pattern overrides an allow pattern.
 */
#include <gtest/gtest.h>

#include "asset_fixture.hpp"
#include "asset_protocol/glob.hpp"

using namespace vorn_lib::asset_protocol;

TEST(GlobMatch, DoubleStarMatchesAnyDepthAndSingleStarOneComponent)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    // ** matches any depth, including none, so the folder itself matches. * and ? stay within one
    // component. A backslash makes the next character literal, and matching is case-sensitive.
    const Case cases[] = {
        { "/d/media/**", "/d/media/a.mp3", true },
        { "/d/media/**", "/d/media/podcasts/x/a.mp3", true },
        { "/d/media/**", "/d/media/.hidden", true },
        { "/d/media/**", "/d/media", true },
        { "/d/media/**", "/d/mediax/a", false },
        { "/d/media/**", "/d/other/a", false },
        { "/d/media/**", "/e/d/media/a", false },
        { "/d/*.mp3", "/d/a.mp3", true },
        { "/d/*.mp3", "/d/x/a.mp3", false },
        { "/d/?.mp3", "/d/a.mp3", true },
        { "/d/**/a.mp3", "/d/a.mp3", true },
        { "/d/**/a.mp3", "/d/x/y/a.mp3", true },
        { "/d/**/a.mp3", "/dx/a.mp3", false },
        { "/d\\*/x", "/d*/x", true },
        { "/d\\*/x", "/dd/x", false },
        { "/D/media/**", "/d/media/a", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

// After escaping, *, ? and brackets in the prefix match only themselves.
TEST(GlobEscape, MakesALiteralPrefix)
{
    EXPECT_TRUE(glob_match(glob_escape("/h/a*b?[c]") + "/**", "/h/a*b?[c]/x"));
    EXPECT_FALSE(glob_match(glob_escape("/h/a*b") + "/**", "/h/axxb/x"));
}

using ScopeTest = asset_test::AssetDirs;

// A path need not exist to be allowed: missing.mp3 passes. Relative paths and anything outside the
// media and assets folders are refused.
TEST_F(ScopeTest, AllowsTheTwoFoldersAndNothingElse)
{
    write(m_media / "a.mp3", "x");
    write(m_assets / "doc" / "p.png", "x");
    write(m_app / "secrets.json", "{}");
    write(m_outside / "b.mp3", "x");
    EXPECT_TRUE(m_scope->is_allowed((m_media / "a.mp3").string()));
    EXPECT_TRUE(m_scope->is_allowed((m_assets / "doc" / "p.png").string()));
    EXPECT_TRUE(m_scope->is_allowed((m_media / "missing.mp3").string()));
    EXPECT_FALSE(m_scope->is_allowed((m_app / "secrets.json").string()));
    EXPECT_FALSE(m_scope->is_allowed((m_app / "app.db").string()));
    EXPECT_FALSE(m_scope->is_allowed((m_outside / "b.mp3").string()));
    EXPECT_FALSE(m_scope->is_allowed("relative/media/a.mp3"));
}

// Each link is judged by its resolved target, absolute or relative. A link to a directory outside
// makes files beneath it refused, and so does a dangling link that points outside.
TEST_F(ScopeTest, JudgesLinksByWhereTheyLead)
{
    write(m_outside / "secret.txt", "s");
    write(m_media / "in.mp3", "x");
    std::filesystem::create_symlink(m_outside / "secret.txt", m_assets / "out-abs.txt");
    std::filesystem::create_symlink("../../outside/secret.txt", m_assets / "out-rel.txt");
    std::filesystem::create_symlink("in.mp3", m_media / "in-rel.mp3");
    std::filesystem::create_symlink(m_media / "in.mp3", m_assets / "in-abs.mp3");
    std::filesystem::create_symlink(m_outside, m_media / "outdir");
    std::filesystem::create_symlink(m_outside / "nothing", m_media / "dangling-out");

    EXPECT_FALSE(m_scope->is_allowed((m_assets / "out-abs.txt").string()));
    EXPECT_FALSE(m_scope->is_allowed((m_assets / "out-rel.txt").string()));
    EXPECT_FALSE(m_scope->is_allowed((m_media / "outdir" / "secret.txt").string()));
    EXPECT_FALSE(m_scope->is_allowed((m_media / "dangling-out").string()));
    EXPECT_TRUE(m_scope->is_allowed((m_media / "in-rel.mp3").string()));
    EXPECT_TRUE(m_scope->is_allowed((m_assets / "in-abs.mp3").string()));
}

// The scope is built from the linked data path, yet both the link's path and the real path match,
// and other files under the real directory are still refused.
TEST_F(ScopeTest, ALinkedDataDirectoryStillMatches)
{
    auto linked = m_root / "linked-app";
    std::filesystem::create_directory_symlink(m_app, linked);
    write(m_media / "a.mp3", "x");
    AssetScope scope = AssetScope::from_config(asset_test::configured_scope, linked);
    EXPECT_TRUE(scope.is_allowed((linked / "media" / "a.mp3").string()));
    EXPECT_TRUE(scope.is_allowed((m_media / "a.mp3").string()));
    EXPECT_FALSE(scope.is_allowed((m_app / "secrets.json").string()));
}

// Only the configured patterns hold: a media-only scope refuses assets, and a literal pattern with
// no $APPDATA matches outside the data directory.
TEST_F(ScopeTest, TheConfiguredPatternsAreTheOnesThatHold)
{
    write(m_media / "a.mp3", "x");
    write(m_assets / "a.png", "x");
    write(m_outside / "b.txt", "x");
    AssetScope media_only = AssetScope::from_config({ "$APPDATA/media/**" }, m_app);
    EXPECT_TRUE(media_only.is_allowed((m_media / "a.mp3").string()));
    EXPECT_FALSE(media_only.is_allowed((m_assets / "a.png").string()));
    AssetScope literal = AssetScope::from_config({ m_outside.string() + "/*.txt" }, m_app);
    EXPECT_TRUE(literal.is_allowed((m_outside / "b.txt").string()));
    EXPECT_FALSE(literal.is_allowed((m_media / "a.mp3").string()));
}

// The data directory does not exist when the scope is built. It is created later under a linked
// parent, and both spellings of the path still match.
TEST_F(ScopeTest, ADataDirectoryMadeLaterUnderALinkedParentStillMatches)
{
    auto linked = m_root / "linked-home";
    std::filesystem::create_directory_symlink(m_outside, linked);
    AssetScope scope = AssetScope::from_config(asset_test::configured_scope, linked / "later");
    write(m_outside / "later" / "media" / "a.mp3", "x");
    EXPECT_TRUE(scope.is_allowed((linked / "later" / "media" / "a.mp3").string()));
    EXPECT_TRUE(scope.is_allowed((m_outside / "later" / "media" / "a.mp3").string()));
}

// matches uses the allow and deny pattern lists directly. A path matching both is refused.
TEST(AssetScope, ADenyPatternWins)
{
    AssetScope scope({ "/d/media/**" }, { "/d/media/private/**" });
    EXPECT_TRUE(scope.matches("/d/media/a.mp3"));
    EXPECT_FALSE(scope.matches("/d/media/private/a.mp3"));
}
