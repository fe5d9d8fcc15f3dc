/*
 * Tests the updater's cache helpers one at a time: package file names from versions, where the
 * cache directory lives, writing through a temporary name, what pruning and the start-up sweep
 * delete, when download progress is reported, date formatting and the installer asset's name.
 * File-system tests work inside a TempDir, and the test that changes cache environment variables
 * puts them back.
 */
#include <gtest/gtest.h>

#include "update/download_progress.hpp"
#include "update/update_cache.hpp"
#include "update/update_commands.hpp"
#include "update_test_support.hpp"

using namespace vorn_lib::update;
using namespace update_test;
using namespace std::chrono_literals;

// Replacement is per character, not per byte: the two-byte "β" and the four-byte emoji each give
// one underscore, and "版本 2" gives three. Path separators are replaced too, so "1.0/../x" stays
// one file name, and the last check shows that two versions can share a name.
TEST(UpdatePackageName, ReplacesEveryOtherCharacterByOneUnderscore)
{
    struct Case {
        const char* version;
        const char* name;
    } cases[] = {
        { "", "vorn-.pkg" },
        { "1.0.0-beta+exp.sha.5", "vorn-1.0.0-beta_exp.sha.5.pkg" },
        { "1.0β", "vorn-1.0_.pkg" },
        { "1.0/../x", "vorn-1.0_.._x.pkg" },
        { "版本 2", "vorn-___2.pkg" },
        { "1.0😀", "vorn-1.0_.pkg" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_package_name("/c", c.version), fs::path("/c") / c.name) << c.version;
    EXPECT_EQ(update_package_name("/c", "1.0+a"), update_package_name("/c", "1.0/a"));
}

// The environment is process-wide, so both variables are saved first and put back at the end. With
// neither variable set, the location falls back to the temporary directory.
TEST(UpdateCacheDir, FollowsTheCacheHomeElseTheTemporaryDirectory)
{
    TempDir dir;
    std::string saved = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(update_cache_dir_for("app.vorn"), dir.path() / "app.vorn" / "updates");
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(update_cache_dir_for("app.vorn"), fs::temp_directory_path() / "vorn" / "updates");
    ::setenv("HOME", saved_home.c_str(), 1);
    if (!saved.empty())
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
}

// The parents a/b do not exist yet, so this checks that they are created, that the second write
// replaces the first, and that no temporary file is left.
TEST(WriteUpdateCache, WritesThroughATemporaryNameAndReplaces)
{
    TempDir dir;
    auto package = update_package_name(dir.path() / "a" / "b", "1.2.3");
    ASSERT_TRUE(write_update_cache(package, "first"));
    ASSERT_TRUE(write_update_cache(package, "second"));
    EXPECT_EQ(read_file(package), "second");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(package.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> { "vorn-1.2.3.pkg" });
}

// Each failure point has its own message prefix plus an "(os error N)" part. A plain file where a
// parent directory should be makes directory creation fail; the temporary name is the package
// stem, ".tmp." and the process id.
TEST(WriteUpdateCache, ReportsEachFailureAndLeavesNothing)
{
    TempDir dir;
    write_file(dir.path() / "file", "in the way");
    auto under_file = write_update_cache(dir.path() / "file" / "updates" / "vorn-1.pkg", "x");
    ASSERT_FALSE(under_file);
    EXPECT_TRUE(under_file.error().starts_with("创建更新缓存目录失败：")) << under_file.error();
    EXPECT_NE(under_file.error().find("(os error "), std::string::npos);

    // A directory at the final name makes the rename fail after a complete temporary write.
    auto package = dir.path() / "cache" / "vorn-1.pkg";
    fs::create_directories(package / "occupied");
    auto renamed = write_update_cache(package, "x");
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().starts_with("保存更新缓存失败：")) << renamed.error();
    // The complete temporary file is removed when the rename fails.
    EXPECT_FALSE(fs::exists(dir.path() / "cache" / ("vorn-1.tmp." + std::to_string(::getpid()))));

    // A directory at the temporary name makes the write fail.
    auto blocked = dir.path() / "blocked" / "vorn-2.pkg";
    fs::create_directories(dir.path() / "blocked" / ("vorn-2.tmp." + std::to_string(::getpid())));
    auto written = write_update_cache(blocked, "x");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("写入更新缓存失败：")) << written.error();
    EXPECT_FALSE(fs::exists(blocked));
}

// The running and a newer package, a leftover temporary file, an unrelated file, and a directory
// and a symlink with temporary names, the link pointing outside the cache.
class CacheDirectory : public ::testing::Test {
protected:
    TempDir m_dir;
    fs::path m_cache = m_dir.path() / "updates";

    void SetUp() override
    {
        write_file(m_cache / "vorn-0.2.3.pkg", "running");
        write_file(m_cache / "vorn-0.3.0.pkg", "newer");
        write_file(m_cache / "vorn-1.2.3.tmp.999", "leftover");
        write_file(m_cache / "notes.txt", "other");
        fs::create_directories(m_cache / "sub.tmp.1");
        write_file(m_dir.path() / "outside", "target");
        fs::create_symlink(m_dir.path() / "outside", m_cache / "link.tmp.5");
    }

    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(m_cache))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Pruning removes every non-directory entry except the kept file, whatever its name; directories
// stay even with a temporary name, and without a kept file only they remain.
TEST_F(CacheDirectory, PruneKeepsOnlyTheGivenFileAndDirectories)
{
    prune_update_cache(m_cache, m_cache / "vorn-0.3.0.pkg");
    EXPECT_EQ(names(), (std::vector<std::string> { "sub.tmp.1", "vorn-0.3.0.pkg" }));
    EXPECT_TRUE(fs::exists(m_dir.path() / "outside")); // the link went, not its target
    prune_update_cache(m_cache);
    EXPECT_EQ(names(), std::vector<std::string> { "sub.tmp.1" });
    prune_update_cache(m_dir.path() / "missing"); // nothing to do, nothing reported
}

// The sweep is narrower than pruning: only temporary names and the running version's package go,
// so the newer package and notes.txt stay.
TEST_F(CacheDirectory, StartUpSweepDeletesLeftoversAndTheRunningVersionsPackage)
{
    sweep_update_cache(m_cache, update_package_name(m_cache, "0.2.3"));
    EXPECT_EQ(names(), (std::vector<std::string> { "notes.txt", "sub.tmp.1", "vorn-0.3.0.pkg" }));
    sweep_update_cache(m_dir.path() / "missing", "x");
}

// Reports come on the first chunk, when 100 ms or more have passed since the last report, or when
// got reaches total. Traced: 10 at +1 ms reports, 20 at 99.999999 ms later is silent, 30 at
// exactly 100 ms later reports, 40 one ms on is silent, and 100 equals the total and reports.
TEST(ProgressThrottle, ReportsFirstChunkCompletionAndEvery100Milliseconds)
{
    auto start = ProgressThrottle::Clock::time_point(10s);
    ProgressThrottle throttle(start);
    EXPECT_EQ(
        ProgressThrottle::start_event(), (json { { "stage", "downloading" }, { "got", 0 }, { "total", nullptr } }));

    auto first = throttle.on_chunk(10, 100, start + 1ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (json { { "stage", "downloading" }, { "got", 10 }, { "total", 100 } }));
    EXPECT_FALSE(throttle.on_chunk(10, 100, start + 1ms + 99'999'999ns));
    auto timed = throttle.on_chunk(10, 100, start + 1ms + 100ms);
    ASSERT_TRUE(timed);
    EXPECT_EQ((*timed)["got"], 30);
    EXPECT_FALSE(throttle.on_chunk(10, 100, start + 102ms));
    auto complete = throttle.on_chunk(60, 100, start + 103ms);
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)["got"], 100);
    // Past the declared size every chunk reports.
    EXPECT_TRUE(throttle.on_chunk(5, 100, start + 104ms));
    EXPECT_TRUE(throttle.on_chunk(5, 100, start + 105ms));
}

// With no total there is no completion case, so a last chunk within 100 ms stays silent while
// got() still counts it.
TEST(ProgressThrottle, WithoutASizeTotalIsNullAndTheLastChunkMayBeSilent)
{
    auto start = ProgressThrottle::Clock::time_point(10s);
    ProgressThrottle throttle(start);
    auto first = throttle.on_chunk(10, std::nullopt, start);
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)["total"].is_null());
    EXPECT_FALSE(throttle.on_chunk(10, std::nullopt, start + 50ms));
    EXPECT_EQ(throttle.got(), 20u);
}

// The offset of -480 minutes (-08:00) is kept, so 23:30 stays on 5 May although in UTC it is the
// next day. Years under four digits are zero-padded after the sign; longer ones are written whole.
TEST(CalendarDate, UsesTheStatedOffsetAndPadsTheYear)
{
    framework::updater::OffsetDateTime late { 2024, 5, 5, 23, 30, 0, -480 };
    EXPECT_EQ(calendar_date(late), "2024-05-05");
    EXPECT_EQ(calendar_date({ 7, 1, 2, 0, 0, 0, 0 }), "0007-01-02");
    EXPECT_EQ(calendar_date({ -44, 3, 15, 0, 0, 0, 0 }), "-0044-03-15");
    EXPECT_EQ(calendar_date({ 12345, 12, 31, 0, 0, 0, 0 }), "12345-12-31");
}

TEST(UpdateInstallerAsset, NamesTheLinuxArchive)
{
    EXPECT_EQ(update_installer_asset(), "Vorn_x86_64.tar.gz");
    EXPECT_EQ(json_opt_str(std::nullopt), json(nullptr));
    EXPECT_EQ(json_opt_str("x"), json("x"));
}
