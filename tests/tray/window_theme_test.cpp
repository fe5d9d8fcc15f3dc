/*
 * Checks that the stored window theme reads back only as "dark", "light" or "auto", that any other
 * content or a missing file reads as "auto", and that storing leaves a single file. Each test
 * starts and ends with the fixture's directory removed.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/window_theme.hpp"

namespace {

namespace fs = std::filesystem;
using vorn_lib::read_stored_window_theme;
using vorn_lib::store_window_theme;

struct WindowTheme : ::testing::Test {
    // The process id in the name keeps separate test processes from sharing one directory.
    fs::path dir = fs::temp_directory_path() / ("vorn-window-theme-" + std::to_string(::getpid()));
    void SetUp() override { fs::remove_all(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // Binary mode writes the bytes exactly as given, with no newline translation.
    void write(const std::string& text) { std::ofstream(dir / "window-theme", std::ios::binary) << text; }
};

TEST_F(WindowTheme, TheKeptChoiceIsReadBackAndAnythingElseFollowsTheSystem)
{
    EXPECT_EQ(read_stored_window_theme(dir), "auto"); // nothing kept yet, no directory either
    const std::pair<const char*, const char*> rows[] = {
        { "dark", "dark" }, { "light", "light" }, { "auto", "auto" }, { "Dark", "auto" }, { "", "auto" }, { "sepia", "auto" },
    };
    // Storing is case-sensitive: an unknown value such as "Dark" or "sepia" is still stored
    // successfully, yet it reads back as "auto".
    for (const auto& [sent, kept] : rows) {
        ASSERT_TRUE(store_window_theme(dir, sent)) << sent;
        EXPECT_EQ(read_stored_window_theme(dir), kept) << sent;
    }
}

TEST_F(WindowTheme, AFileThatIsNotAThemeReadsAsTheSystemsOwn)
{
    fs::create_directories(dir);
    // A trailing newline, a 1 MiB run of 'd' and an embedded NUL all read as "auto", so the file
    // must hold exactly the word and nothing more.
    for (const std::string& text : { std::string("darkness"), std::string("dark\n"), std::string(1 << 20, 'd'), std::string("da\0rk", 5) }) {
        write(text);
        EXPECT_EQ(read_stored_window_theme(dir), "auto") << text.size();
    }
}

TEST_F(WindowTheme, NoTemporaryFileIsLeftBehind)
{
    // Two stores in a row, so a temporary file left by either write would show up in the listing
    // below.
    ASSERT_TRUE(store_window_theme(dir, "dark"));
    ASSERT_TRUE(store_window_theme(dir, "light"));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename(), "window-theme");
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

} // namespace
