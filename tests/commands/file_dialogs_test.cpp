/*
 * Checks that extensions_for_kinds maps kind names to dialog extensions, and that write_text_file
 * stores text byte for byte with umask-narrowed mode bits and reports failures as system error
 * text.
 */
#include "commands/file_dialogs.hpp"

#include <sys/stat.h>

#include "commands_fixture.hpp"
#include "util/io_error.hpp"

using namespace commands_test;
using vorn_lib::commands::extensions_for_kinds;
using vorn_lib::commands::write_text_file;

TEST(FileDialogFilter, KindsBecomeExtensionsInOrderWithDuplicates)
{
    using List = std::vector<std::string>;
    // Kinds expand in order without removing duplicates, so audio then mp3 ends with a second mp3;
    // unknown, capitalised or space-padded kinds add nothing.
    const std::pair<List, List> cases[] = {
        { { "txt" }, { "txt", "md" } },
        { { "image" }, { "png", "jpg", "jpeg", "webp", "heic" } },
        { { "audio", "mp3" }, { "mp3", "m4a", "wav", "ogg", "aac", "opus", "mp3" } },
        { { "pdf", "epub", "vtt" }, { "pdf", "epub", "vtt" } },
        { {}, {} },
        { { "xls" }, {} },
        { { "PDF", "Image", " pdf" }, {} },
    };
    for (const auto& [kinds, extensions] : cases)
        EXPECT_EQ(extensions_for_kinds(kinds), extensions);
}

TEST_F(DataDirTest, SavedTextIsWrittenUnchanged)
{
    auto path = m_dir / "out.txt";
    ASSERT_TRUE(write_text_file(path, ""));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    // The file is first filled with 1000 bytes, so the exact match after writing shows the old
    // content was truncated, with the BOM and CRLF kept.
    write_text(path, std::string(1000, 'x'));
    std::string text = "\xEF\xBB\xBF" "a\r\nb\n\xE8\xAF\x8D";
    ASSERT_TRUE(write_text_file(path, text));
    EXPECT_EQ(read_text(path), text) << "only the new text is left, byte for byte";
}

TEST_F(DataDirTest, NewFilesGetReadWriteBitsNarrowedByTheUmask)
{
    // The read-write bits 0666 narrowed by umask 022 give 0644; the old mask is restored before
    // the result is checked.
    auto old_mask = ::umask(022);
    ASSERT_TRUE(write_text_file(m_dir / "new.txt", "x"));
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat((m_dir / "new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(DataDirTest, SaveFailuresCarryTheSystemText)
{
    // A missing parent directory gives the ENOENT text, and a directory as target gives the EISDIR
    // text.
    EXPECT_EQ(write_text_file(m_dir / "missing" / "a.txt", "x").error(), vorn::os_error_text(ENOENT));
    EXPECT_EQ(write_text_file(m_dir, "x").error(), vorn::os_error_text(EISDIR));
}
