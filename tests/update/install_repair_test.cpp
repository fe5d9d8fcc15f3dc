/*
 * Drives whole installs of a packaged tree into a temporary prefix and checks what repair_install
 * makes of what they leave. Installs that must die midway run in install_kill_probe, which
 * run_probe starts through the shell, so the SIGKILL ends only that child. The test then inspects
 * the prefix with versions_in and install_leftovers and runs the repair. Each prefix starts as
 * 0.2.3 without lib plus two unrelated files, and the package is 0.3.0 with lib, so the version in
 * each entry shows which side of the install it came from.
 */
#include <gtest/gtest.h>

#include <map>

#include <sys/wait.h>

#include "framework/updater/install_failure.hpp"
#include "framework/updater/install_journal.hpp"
#include "framework/updater/tree_install.hpp"
#include "update_test_support.hpp"
#include "support/built_path.hpp"

using namespace framework::updater;
using namespace update_test;

namespace {

// A version whose every entry says which version it is: the shell, the Core, the dictionary and a plug-in.
void make_versioned_tree(const fs::path& root, const std::string& version, bool with_lib)
{
    // Each file ends with a space and then the version, which is the shape versions_in reads back.
    write_file(root / "bin" / "vorn", "#!/bin/sh\necho vorn " + version + "\n", fs::perms(0755));
    write_file(root / "bin" / "vorn-core", "#!/bin/sh\necho core " + version + "\n", fs::perms(0755));
    write_file(root / "share" / "vorn" / "dict.db", "dictionary " + version);
    if (with_lib)
        write_file(root / "lib" / "vorn" / "plugin.so", "plugin " + version);
}

// The version each entry of the prefix holds, "missing" where one is gone.
std::map<std::string, std::string> versions_in(const fs::path& root)
{
    auto of = [&](const fs::path& path) {
        std::error_code error;
        if (!fs::exists(path, error))
            return std::string("missing");
        auto text = read_file(path);
        // Takes the five characters after the last space: "echo vorn 0.2.3\n" gives "0.2.3" and
        // drops the newline.
        return text.substr(text.find_last_of(' ') + 1, 5);
    };
    // lib/vorn is left out here because 0.2.3 has none, so the tests check its presence on its
    // own.
    return { { "bin/vorn", of(root / "bin" / "vorn") }, { "bin/vorn-core", of(root / "bin" / "vorn-core") },
        { "share/vorn", of(root / "share" / "vorn" / "dict.db") } };
}

std::map<std::string, std::string> all_of(const std::string& version)
{
    return { { "bin/vorn", version }, { "bin/vorn-core", version }, { "share/vorn", version } };
}

// Whatever an install keeps in the prefix while it runs.
std::vector<std::string> install_leftovers(const fs::path& root)
{
    std::vector<std::string> found;
    // The empty path stands for the prefix itself; a folder that does not exist sets error and is
    // skipped.
    for (const auto& folder : { fs::path(), fs::path("bin"), fs::path("share"), fs::path("lib") }) {
        std::error_code error;
        for (fs::directory_iterator it(root / folder, error); !error && it != fs::directory_iterator(); ++it) {
            auto name = it->path().filename().string();
            // Only names that begin with ".vorn" count, so share/app.vorn, the learner's data
            // folder, is not a leftover.
            if (name.starts_with(".vorn"))
                found.push_back((folder / name).string());
        }
    }
    return found;
}

int run_probe(const fs::path& root, const fs::path& package, const std::string& point, const std::string& mode)
{
    // The point is single-quoted so it reaches the probe as one word, and stderr is dropped so the
    // probe's own message stays out of the test output.
    std::string command = vorn_test::built_path(UPDATE_INSTALL_KILL_PROBE) + " " + shell_quoted(root) + " "
        + shell_quoted(package) + " '" + point + "' " + mode + " 2>/dev/null";
    // A shell that did not itself exit normally gives -1.
    int status = std::system(command.c_str());
    // The shell running the command reports a child killed by a signal as 128 + the signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class InstallRepair : public ::testing::Test {
protected:
    TempDir m_dir;
    fs::path m_root = m_dir.path() / "prefix";
    fs::path m_package = m_dir.path() / "Vorn-0.3.0.tar.gz";
    // Must match the layout in install_kill_probe, since the killed installs used that one.
    TreeLayout m_layout { { "bin/vorn", "bin/vorn-core" }, { "share/vorn" }, { "lib/vorn" } };

    void SetUp() override
    {
        auto tree = m_dir.path() / "tree";
        make_versioned_tree(tree, "0.3.0", true);
        // Built in SetUp, so every case of a test reuses the same 0.3.0 archive.
        run("tar -czf " + shell_quoted(m_package) + " -C " + shell_quoted(tree) + " bin share lib");
    }

    // Called before each case, because the previous case's install and repair changed the prefix.
    void fresh_prefix()
    {
        std::error_code error;
        fs::remove_all(m_root, error);
        make_versioned_tree(m_root, "0.2.3", false);
        write_file(m_root / "bin" / "other-tool", "another program's");
        write_file(m_root / "share" / "app.vorn" / "app.db", "the learner's data");
    }
};

// The process is killed at every point of an install, with and without RENAME_EXCHANGE; the repair that
// the next start runs leaves one whole version, the new one from the first placed entry on, and nothing
// of the install behind.
TEST_F(InstallRepair, AnInstallKilledAtAnyPointIsFinishedOrUndoneWhole)
{
    struct Case {
        const char* point;
        const char* mode;
        const char* version;
    };
    // Kills before anything is placed (unpacking, unpacked) end on 0.2.3. The no-exchange runs add
    // :aside points, where an entry has been moved out of the way but its replacement is not yet
    // placed.
    const Case cases[] = {
        { "unpacking", "exchange", "0.2.3" },
        { "unpacked", "exchange", "0.2.3" },
        { "share/vorn", "exchange", "0.3.0" },
        { "share/vorn:placed", "exchange", "0.3.0" },
        { "lib/vorn:placed", "exchange", "0.3.0" },
        { "bin/vorn:placed", "exchange", "0.3.0" },
        { "bin/vorn-core:placed", "exchange", "0.3.0" },
        { "committed", "exchange", "0.3.0" },
        { "cleanup", "exchange", "0.3.0" },
        { "unpacked", "no-exchange", "0.2.3" },
        { "share/vorn:aside", "no-exchange", "0.3.0" },
        { "share/vorn:placed", "no-exchange", "0.3.0" },
        { "lib/vorn:placed", "no-exchange", "0.3.0" },
        { "bin/vorn:aside", "no-exchange", "0.3.0" },
        { "bin/vorn:placed", "no-exchange", "0.3.0" },
        { "bin/vorn-core:aside", "no-exchange", "0.3.0" },
        { "committed", "no-exchange", "0.3.0" },
        { "cleanup", "no-exchange", "0.3.0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + c.mode);
        fresh_prefix();
        // The probe must really die at the named point; expecting 128 + SIGKILL rules out a run
        // that finished or failed on its own.
        ASSERT_EQ(run_probe(m_root, m_package, c.point, c.mode), 128 + SIGKILL);
        // A non-empty list proves the kill left an install in progress for the repair to act on.
        EXPECT_FALSE(install_leftovers(m_root).empty());

        EXPECT_EQ(repair_install(m_root, m_layout), RepairOutcome::Repaired);
        EXPECT_EQ(versions_in(m_root), all_of(c.version));
        // lib/vorn exists only in the new version, so it must appear exactly when the repair went
        // forward.
        EXPECT_EQ(fs::exists(m_root / "lib" / "vorn"), std::string(c.version) == "0.3.0");
        EXPECT_EQ(install_leftovers(m_root), std::vector<std::string> {});
        EXPECT_EQ(read_file(m_root / "bin" / "other-tool"), "another program's");
        EXPECT_EQ(read_file(m_root / "share" / "app.vorn" / "app.db"), "the learner's data");
        // A second repair finds nothing to do, so the first left no journal or leftover behind.
        EXPECT_EQ(repair_install(m_root, m_layout), RepairOutcome::NothingToDo);
    }
}

// A kill while a failed install was putting the old version back: the repair finishes putting it back.
TEST_F(InstallRepair, AnInstallKilledWhileRollingBackEndsOld)
{
    for (const char* mode : { "exchange", "no-exchange" }) {
        SCOPED_TRACE(mode);
        fresh_prefix();
        ASSERT_EQ(run_probe(m_root, m_package, "bin/vorn:placed", mode), 128 + SIGKILL);
        auto journal = read_journal(m_root);
        ASSERT_TRUE(journal);
        // Rewriting the phase to RollingBack turns the same kill that the table above repairs
        // forward into one that must end on the old version.
        journal->phase = InstallJournal::Phase::RollingBack;
        ASSERT_TRUE(write_journal(m_root, *journal));

        EXPECT_EQ(repair_install(m_root, m_layout), RepairOutcome::Repaired);
        EXPECT_EQ(versions_in(m_root), all_of("0.2.3"));
        // The whole lib folder goes, because the 0.2.3 prefix never had one.
        EXPECT_FALSE(fs::exists(m_root / "lib"));
        EXPECT_EQ(install_leftovers(m_root), std::vector<std::string> {});
    }
}

TEST_F(InstallRepair, ASecondInstallerIsToldOneIsRunningAndLeavesItsFilesAlone)
{
    fresh_prefix();
    // Holding the lock here makes the prefix look like one with an install under way.
    auto held = InstallLock::take(m_root);
    ASSERT_TRUE(held);
    // A running install's staging folder and journal.
    write_file(m_root / ".vorn-update-4242" / "bin" / "vorn", "being unpacked");
    InstallJournal journal;
    // The suffix ties this journal to the .vorn-update-4242 staging folder written just above.
    journal.suffix = "4242";
    ASSERT_TRUE(write_journal(m_root, journal));

    auto second = install_tree(m_root, read_file(m_package), m_layout);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), install_busy_text);
    // While the lock is held, both the installer and the repair back off, and the staging folder,
    // the journal and the old version all stay in place.
    EXPECT_EQ(repair_install(m_root, m_layout), RepairOutcome::Busy);
    EXPECT_TRUE(fs::exists(m_root / ".vorn-update-4242" / "bin" / "vorn"));
    EXPECT_TRUE(read_journal(m_root));
    EXPECT_EQ(versions_in(m_root), all_of("0.2.3"));

    // Once the first has gone, its leftovers are a dead install's.
    held = tl::unexpected(std::pair(InstallLock::Refusal::Busy, std::string()));
    // Overwriting held with an error destroys the lock it held, so this install runs and clears
    // the 4242 leftovers as those of a dead install.
    ASSERT_TRUE(install_tree(m_root, read_file(m_package), m_layout));
    EXPECT_EQ(versions_in(m_root), all_of("0.3.0"));
    EXPECT_EQ(install_leftovers(m_root), std::vector<std::string> {});
}

// What an installer without a journal left: a staging folder, and the old Core moved aside with nothing
// in its place. The Core comes back; the rest goes.
TEST_F(InstallRepair, LeftoversWithoutAJournalAreCleanedAndAMissingEntryComesBack)
{
    fresh_prefix();
    write_file(m_root / ".vorn-update-777" / "bin" / "vorn", "half a version");
    // The old Core is renamed aside with a numeric suffix, which leaves bin/vorn-core missing.
    fs::rename(m_root / "bin" / "vorn-core", m_root / "bin" / ".vorn-core.old-777");
    write_file(m_root / "share" / ".vorn.old-778" / "dict.db", "an older dictionary");
    // These two names do not end in a number, so they are not taken as install leftovers and must
    // survive the repair.
    write_file(m_root / "bin" / ".vorn-core.old-notanumber", "not ours");
    write_file(m_root / ".vorn-update-notes", "not ours either");
    // An empty lock file that nobody holds does not make the repair report Busy.
    write_file(lock_path(m_root), "");

    EXPECT_EQ(repair_install(m_root, m_layout), RepairOutcome::Repaired);
    EXPECT_EQ(versions_in(m_root), all_of("0.2.3"));
    EXPECT_EQ(install_leftovers(m_root),
        (std::vector<std::string> { ".vorn-update-notes", "bin/.vorn-core.old-notanumber" }));
}

TEST_F(InstallRepair, AFullDiskAndAFolderWithoutPermissionGetTheLearnersText)
{
    // ENOSPC and EACCES map to fixed texts for the learner; any other errno passes the system's
    // message through unchanged.
    EXPECT_EQ(install_write_failure(ENOSPC, "Write failed").value(), disk_full_text);
    EXPECT_EQ(install_write_failure(EACCES, "Permission denied (os error 13)").value(), not_writable_text);
    EXPECT_EQ(install_write_failure(EIO, "Input/output error").value(), "Input/output error");

    // A real full disk where the system allows a small file system of our own.
    auto mount_point = m_dir.path() / "small";
    fs::create_directories(mount_point);
    // Mounting needs privileges, so the test is skipped where the mount fails.
    if (run("mount -t tmpfs -o size=256k tmpfs " + shell_quoted(mount_point) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    auto root = mount_point / "prefix";
    make_versioned_tree(root, "0.2.3", false);
    auto tree = m_dir.path() / "big";
    make_versioned_tree(tree, "0.3.0", false);
    // One MiB of random bytes cannot fit in the 256 KiB file system, so unpacking has to fail for
    // lack of space.
    run("head -c 1048576 /dev/urandom > " + shell_quoted(tree / "share" / "vorn" / "filler.bin"));
    auto big = m_dir.path() / "big.tar.gz";
    run("tar -czf " + shell_quoted(big) + " -C " + shell_quoted(tree) + " bin share");
    // This layout has no lib, to match this package.
    auto result = install_tree(root, read_file(big), { { "bin/vorn", "bin/vorn-core" }, { "share/vorn" } });
    auto left = install_leftovers(root);
    auto versions = versions_in(root);
    // The results are read before unmounting, because the prefix disappears from view once the
    // tmpfs is gone.
    run("umount " + shell_quoted(mount_point));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), disk_full_text);
    // The failed install must leave the old version whole and nothing of its own behind.
    EXPECT_EQ(versions, all_of("0.2.3"));
    EXPECT_EQ(left, std::vector<std::string> {});
}
