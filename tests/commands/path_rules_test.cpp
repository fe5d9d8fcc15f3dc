/*
 * Tests the path checks behind open_path, restore_backup and core_call. open_path_target accepts a
 * path when its exact text was granted in Allowed, or when it resolves to the database or the
 * backups folder of the data directory. path_within_dir and restorable_backup compare canonical
 * paths. is_reserved_method and core_call_timeout classify method names.
 */
#include "commands/core_call.hpp"
#include "commands/open_path.hpp"
#include "commands/path_within_dir.hpp"
#include "commands/restore_backup.hpp"
#include "commands_fixture.hpp"
#include "grants/allowed.hpp"
#include "util/io_error.hpp"

using namespace commands_test;
using vorn_lib::commands::open_path_target;
using vorn_lib::commands::path_within_dir;
using vorn_lib::commands::restorable_backup;

namespace {

// Builds a data directory with app.db and backups/b1.db, plus a picked file outside it; target
// passes the data directory as a successful Result.
class OpenPathGrants : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        write_text(m_data / "app.db", "db");
        write_text(m_data / "backups" / "b1.db", "backup");
        write_text(m_dir / "picked" / "words.txt", "words");
    }

    vorn::Result<fs::path> target(const std::string& path)
    {
        return open_path_target(path, vorn::Result<fs::path>(m_data), m_allowed);
    }

    vorn_lib::Allowed m_allowed;
};

} // namespace

TEST_F(OpenPathGrants, ExactPickedTextIsRevealedButOtherSpellingsAreRefused)
{
    auto picked = (m_dir / "picked" / "words.txt").string();
    m_allowed.insert_all({ picked });
    // The exact granted text resolves to its canonical path.
    EXPECT_EQ(target(picked).value(), fs::canonical(picked));

    fs::create_symlink(m_dir / "picked" / "words.txt", m_dir / "link.txt");
    // A link, "." and ".." spellings, a trailing slash and a double slash all name the picked
    // file, but grants match text, so each is refused.
    const std::string refused[] = {
        (m_dir / "link.txt").string(),
        (m_dir / "." / "picked" / "words.txt").string(),
        (m_dir / "picked" / ".." / "picked" / "words.txt").string(),
        picked + "/",
        m_dir.string() + "//picked/words.txt",
    };
    for (const auto& path : refused)
        EXPECT_EQ(target(path).error(), "permission_denied") << path;
}

TEST_F(OpenPathGrants, DatabaseAndBackupsAreGrantedByCanonicalPath)
{
    // Under the data directory, any spelling that canonicalises to app.db or into backups passes,
    // including a link from outside.
    EXPECT_EQ(target((m_data / "app.db").string()).value(), fs::canonical(m_data / "app.db"));
    EXPECT_EQ(target((m_data / "backups" / ".." / "app.db").string()).value(), fs::canonical(m_data / "app.db"));
    EXPECT_EQ(target((m_data / "backups").string()).value(), fs::canonical(m_data / "backups"));
    EXPECT_EQ(target((m_data / "." / "backups" / "b1.db").string()).value(),
              fs::canonical(m_data / "backups" / "b1.db"));

    fs::create_symlink(m_data / "app.db", m_dir / "db-link");
    EXPECT_TRUE(target((m_dir / "db-link").string())) << "a link to the database is the database";

    write_text(m_data / "backups2" / "x.db", "x");
    write_text(m_data / "other.db", "x");
    // backups2 starts with the backups name but is another folder, and other.db is neither target,
    // so both are refused, as is empty text.
    EXPECT_EQ(target((m_data / "backups2" / "x.db").string()).error(), "permission_denied");
    EXPECT_EQ(target((m_data / "other.db").string()).error(), "permission_denied");
    EXPECT_EQ(target("").error(), "permission_denied");
}

TEST_F(OpenPathGrants, ADeletedFileIsRefusedUnlessItsTextIsGranted)
{
    auto gone = (m_data / "backups" / "gone.db").string();
    write_text(gone, "x");
    fs::remove(gone);
    // The deleted file is refused at first; once its text is granted it passes, and opening it
    // then gives the ENOENT system text.
    EXPECT_EQ(target(gone).error(), "permission_denied");
    m_allowed.insert_all({ gone });
    EXPECT_EQ(target(gone).error(), vorn::os_error_text(ENOENT));
}

TEST_F(OpenPathGrants, WithoutADataDirectoryOnlyPickedPathsCount)
{
    auto unresolved = vorn::Result<fs::path>(vorn::make_error("no home"));
    // A failed data-directory Result means only granted texts can pass, so even app.db is refused.
    EXPECT_EQ(open_path_target((m_data / "app.db").string(), unresolved, m_allowed).error(), "permission_denied");
}

TEST_F(DataDirTest, PathWithinDirComparesCanonicalComponents)
{
    write_text(m_data / "backups" / "sub" / "a.db", "a");
    write_text(m_data / "backupsX" / "a.db", "a");
    // Containment is by whole canonical components: backupsX is outside, backups/.. is the data
    // directory itself, and a missing file cannot be canonicalised, so it is outside.
    const std::pair<fs::path, bool> cases[] = {
        { m_data / "backups", true },
        { m_data / "backups" / "sub" / "a.db", true },
        { m_data / "backups" / "sub" / ".." / "sub" / "a.db", true },
        { m_data / "backupsX" / "a.db", false },
        { m_data / "backups" / "..", false },
        { m_data / "backups" / "missing.db", false },
    };
    for (const auto& [path, inside] : cases)
        EXPECT_EQ(path_within_dir(path, m_data / "backups"), inside) << path;
    EXPECT_FALSE(path_within_dir(m_data / "backups", m_data / "no-such-dir"));
}

TEST_F(DataDirTest, RestorableBackupIsARegularFileInsideTheBackupsFolder)
{
    write_text(m_data / "app.db", "db");
    write_text(m_data / "backups" / "b1.db", "b1");
    write_text(m_data / "backups" / "sub" / "b2.db", "b2");
    write_text(m_data / "backups-old" / "b.db", "b");
    write_text(m_dir / "elsewhere.db", "e");
    fs::create_symlink(m_data / "backups" / "b1.db", m_data / "backups" / "inside-link.db");
    fs::create_symlink(m_dir / "elsewhere.db", m_data / "backups" / "outside-link.db");

    EXPECT_EQ(restorable_backup((m_data / "backups" / "b1.db").string(), m_data).value(),
              fs::canonical(m_data / "backups" / "b1.db"));
    // A link inside backups counts as its target b1.db, while a link pointing outside is refused.
    EXPECT_EQ(restorable_backup((m_data / "backups" / "inside-link.db").string(), m_data).value(),
              fs::canonical(m_data / "backups" / "b1.db"));
    EXPECT_TRUE(restorable_backup((m_data / "backups" / "sub" / "b2.db").string(), m_data));
    // Folders, a missing file, a sibling folder and a ".." escape to app.db are all refused.
    const fs::path refused[] = {
        m_data / "backups" / "outside-link.db",
        m_data / "backups-old" / "b.db",
        m_data / "backups" / ".." / "app.db",
        m_data / "backups",
        m_data / "backups" / "sub",
        m_data / "backups" / "missing.db",
    };
    for (const auto& path : refused)
        EXPECT_EQ(restorable_backup(path.string(), m_data).error(), "permission_denied") << path;

    fs::remove_all(m_data / "backups");
    // Once the backups folder is gone, even the earlier valid backup is refused.
    EXPECT_EQ(restorable_backup((m_data / "backups" / "b1.db").string(), m_data).error(), "permission_denied");
}

TEST(CoreCallRules, ReservedMethodsAreTheSecretNamespaceAndPathRegistration)
{
    // Reserved methods are the "secret." prefix and the exact name system.registerPaths; matching
    // is case-sensitive and untrimmed.
    for (const char* method : { "secret.get", "secret.", "secret.anything", "system.registerPaths" })
        EXPECT_TRUE(vorn_lib::commands::is_reserved_method(method)) << method;
    for (const char* method : { "secrets.list", "secret", "System.registerPaths", "system.registerPaths ",
                                "system.registerpaths", "system.status", "" })
        EXPECT_FALSE(vorn_lib::commands::is_reserved_method(method)) << method;
}

TEST(CoreCallRules, ImportsAndDocumentWorkWaitLonger)
{
    // 120 seconds when the method starts with "documents." or ends with ".import", otherwise 60;
    // for example, terms.importer gets 60 and .import gets 120.
    const std::pair<const char*, int> cases[] = {
        { "documents.import", 120 }, { "terms.import", 120 }, { "documents.", 120 }, { ".import", 120 },
        { "documents.analyze", 120 }, { "import", 60 },      { "documents", 60 },   { "terms.importer", 60 },
        { "review.answer", 60 },      { "", 60 },
    };
    for (const auto& [method, seconds] : cases)
        EXPECT_EQ(vorn_lib::commands::core_call_timeout(method).count(), seconds) << method;
}
