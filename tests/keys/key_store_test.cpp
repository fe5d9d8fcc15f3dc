/*
 * Tests the file-backed secret store: the JSON map at key_store_path, keystore_set and
 * keystore_delete, which load, change and save it, and secret_for_core, which the Core reads
 * through. Each fixture test points the store at a fresh temporary directory and at a session bus
 * that does not exist, so no lookup can reach a real keychain. A damaged file makes every
 * operation fail with the same text and is left untouched, while a missing one counts as an empty
 * store. Saves go through numbered temporary files; once a cipher is filled, values are kept
 * sealed with a "ks1:" prefix.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "keys/key_store.hpp"
#include "keys/secret_cipher.hpp"
#include "keys/secret_get.hpp"

namespace {

using namespace vorn_lib::keys;
using bridge_test::make_temp_dir;
using bridge_test::read_text;
using bridge_test::write_text;
namespace fs = std::filesystem;

// The key directory is set once per process; each test runs in a process of its own.
class KeyStoreTest : public ::testing::Test {
protected:
    // The key directory must be set before key_store_path is read; KeyStoreUnset shows every
    // operation failing when it never was.
    void SetUp() override
    {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        ::unsetenv("DISPLAY");
        m_root = make_temp_dir("vorn-keys");
        // m_dir is not created here: a save must create it, as the missing-file test relies on.
        m_dir = m_root / "app.vorn";
        set_key_directory(m_dir);
        m_file = key_store_path().value();
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    // Names of the regular ".tmp" files left in the store directory; any save, failed or not, must
    // leave none. The iterator throws if m_dir does not exist.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(m_dir)) {
            if (entry.path().extension() == ".tmp" && !entry.is_directory())
                names.push_back(entry.path().filename());
        }
        return names;
    }

    fs::path m_root, m_dir, m_file;
};

// One way of damaging the store file and the exact error text that damage must produce.
struct FileState {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string error; // empty: loads
};

// Load, set and delete must each fail with the load error rather than replace the damaged file,
// and the Core's lookup must answer null.
TEST_F(KeyStoreTest, FileStatesGiveTheirExactTextsAndAreNeverOverwritten)
{
    std::vector<FileState> states = {
        { "empty", [](auto& f) { write_text(f, ""); }, "密钥文件已损坏：EOF while parsing a value at line 1 column 0" },
        { "blank", [](auto& f) { write_text(f, " \n"); }, "密钥文件已损坏：EOF while parsing a value at line 2 column 0" },
        { "array", [](auto& f) { write_text(f, "[]"); },
            "密钥文件已损坏：invalid type: sequence, expected a map at line 1 column 0" },
        { "non-string member", [](auto& f) { write_text(f, R"({"a":1})"); },
            "密钥文件已损坏：invalid type: integer `1`, expected a string at line 1 column 6" },
        { "trailing garbage", [](auto& f) { write_text(f, R"({"a":"b"}x)"); },
            "密钥文件已损坏：trailing characters at line 1 column 10" },
        { "not UTF-8", [](auto& f) { write_text(f, "{\"a\":\"\xff\"}"); },
            "读取密钥文件失败：stream did not contain valid UTF-8" },
        { "unreadable (a directory)", [](auto& f) { fs::create_directories(f); },
            "读取密钥文件失败：Is a directory (os error 21)" },
    };
    for (auto& state : states) {
        // Each state starts from an empty directory, so the file or directory of the previous
        // state cannot linger.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        state.make(m_file);
        // A directory has no text, so "<dir>" stands in for it on both sides of the comparison at
        // the end.
        std::string before = fs::is_regular_file(m_file) ? read_text(m_file) : "<dir>";
        auto loaded = load_secrets(m_file);
        ASSERT_FALSE(loaded) << state.name;
        EXPECT_EQ(loaded.error(), state.error) << state.name;
        auto set = keystore_set("k", "v");
        ASSERT_FALSE(set) << state.name;
        EXPECT_EQ(set.error(), state.error) << state.name;
        auto deleted = keystore_delete("k");
        ASSERT_FALSE(deleted) << state.name;
        EXPECT_EQ(deleted.error(), state.error) << state.name;
        EXPECT_EQ(secret_for_core("k"), std::nullopt) << state.name;
        EXPECT_EQ(fs::is_regular_file(m_file) ? read_text(m_file) : "<dir>", before) << state.name;
    }
}

// A missing file loads as an empty map. The first set writes compact JSON with owner-only
// permissions, and a delete leaves "{}" rather than removing the file.
TEST_F(KeyStoreTest, MissingFileIsAnEmptyStoreAndTheFirstSetCreatesIt)
{
    EXPECT_EQ(load_secrets(m_file).value(), SecretMap {});
    EXPECT_EQ(secret_for_core("k"), std::nullopt); // no keychain reachable either
    ASSERT_TRUE(keystore_set("k", "v"));
    EXPECT_EQ(read_text(m_file), R"({"k":"v"})");
    struct stat info {};
    ASSERT_EQ(::stat(m_file.c_str(), &info), 0);
    // The 0777 mask keeps only the permission bits of st_mode, dropping the file type.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(secret_for_core("k"), "v");
    ASSERT_TRUE(keystore_delete("k"));
    EXPECT_EQ(read_text(m_file), "{}");
    EXPECT_TRUE(leftovers().empty());
}

// The last duplicate wins ("a" becomes "y"). Members are written in byte order, and "B" (0x42)
// sorts before "a" (0x61) and "b" (0x62).
TEST_F(KeyStoreTest, DuplicatesCollapseAndMembersAreWrittenInByteOrder)
{
    write_text(m_file, R"({"a":"x","b":"1","a":"y"})");
    EXPECT_EQ(secret_for_core("a"), "y");
    ASSERT_TRUE(keystore_set("B", "2"));
    EXPECT_EQ(read_text(m_file), R"({"B":"2","a":"y","b":"1"})");
}

// Without a cipher, a value that starts with "ks1:" cannot be unsealed and the lookup answers
// null. "ks1" without the colon is an ordinary value.
TEST_F(KeyStoreTest, SealedLookingValuesAnswerNullWithoutACipher)
{
    ASSERT_TRUE(keystore_set("sealed", "ks1:abc"));
    ASSERT_TRUE(keystore_set("short", "ks1"));
    EXPECT_EQ(read_text(m_file), R"({"sealed":"ks1:abc","short":"ks1"})");
    EXPECT_EQ(secret_for_core("sealed"), std::nullopt);
    EXPECT_EQ(secret_for_core("short"), "ks1");
}

// Temporary names have the form secrets.<pid>.<n>.tmp. A directory at n = 1 makes the first save
// fail to create its file with EEXIST, leaving the store as it was.
TEST_F(KeyStoreTest, TemporaryNamesCountFromOneAndAFailedSaveChangesNothing)
{
    write_text(m_file, R"({"keep":"me"})");
    // The first save's temporary name is taken (by a directory), so that save fails at its creation.
    auto first = m_dir / ("secrets." + std::to_string(::getpid()) + ".1.tmp");
    fs::create_directories(first);
    auto failed = keystore_set("new", "value");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "File exists (os error 17)");
    EXPECT_EQ(read_text(m_file), R"({"keep":"me"})");
    // The second save uses 2.
    ASSERT_TRUE(keystore_set("new", "value"));
    // The retry succeeds, so the counter moved on to 2 even though the earlier save failed.
    EXPECT_EQ(read_text(m_file), R"({"keep":"me","new":"value"})");
    EXPECT_TRUE(leftovers().empty());
}

// Renaming a file onto a non-empty directory fails with EISDIR; the temporary file must be removed
// and the directory left as it was.
TEST_F(KeyStoreTest, FailedRenameRemovesTheTemporaryFileAndKeepsTheOldStore)
{
    // A store path that is a non-empty directory cannot be replaced by a rename.
    fs::create_directories(m_file / "inside");
    auto saved = save_secrets(m_file, { { "a", "b" } });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(m_file / "inside"));
    EXPECT_TRUE(leftovers().empty());
}

// The parent path is a regular file, so creating the directory fails with ENOTDIR before any
// temporary file exists.
TEST_F(KeyStoreTest, DirectoryThatCannotBeCreatedFailsBeforeWriting)
{
    auto blocked = m_root / "file-not-dir";
    write_text(blocked, "");
    auto saved = save_secrets(blocked / "secrets.json", { { "a", "b" } });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

// Write permission is taken from the directory so that the temporary file cannot be created. It is
// given back before any assertion, because a failing ASSERT returns at once, and TearDown must
// still be able to remove the tree.
TEST_F(KeyStoreTest, ReadOnlyDirectoryRefusesTheSave)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not bind the superuser";
    write_text(m_file, R"({"keep":"me"})");
    ::chmod(m_dir.c_str(), 0500);
    auto failed = keystore_set("k", "v");
    ::chmod(m_dir.c_str(), 0700);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_text(m_file), R"({"keep":"me"})");
}

// 8 threads × 10 distinct keys = 80 members. Each set loads, changes and saves the whole map, so
// two saves that overlapped would leave fewer.
TEST_F(KeyStoreTest, ConcurrentWritersLoseNoUpdate)
{
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([i] {
            for (int k = 0; k < 10; ++k)
                ASSERT_TRUE(keystore_set("r" + std::to_string(i) + "-" + std::to_string(k), "v"));
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(load_secrets(m_file).value().size(), 80u);
}

TEST_F(KeyStoreTest, SodiumCipherSealsAndRefusesTampering)
{
    SodiumSecretCipher::Key key {};
    key.fill(7);
    SodiumSecretCipher cipher(key);
    auto sealed = cipher.seal("sk-secret").value();
    EXPECT_EQ(sealed.find("sk-secret"), std::string::npos);
    EXPECT_NE(cipher.seal("sk-secret").value(), sealed); // fresh nonce each time
    EXPECT_EQ(cipher.unseal(sealed).value(), "sk-secret");
    auto tampered = sealed;
    // Any character other than 'A' becomes 'A', and 'A' becomes 'B', so the sealed text always
    // changes at index 10.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(cipher.unseal(tampered));
    EXPECT_FALSE(cipher.unseal("not base64!"));
    key.fill(8);
    EXPECT_FALSE(SodiumSecretCipher(key).unseal(sealed));
}

// Once a cipher is filled, new values are stored sealed. A plain value read through
// secret_for_core is resealed in the file and still answers in plain text afterwards.
TEST_F(KeyStoreTest, FilledCipherSealsStoredValuesAndSealsPlainOnesOnRead)
{
    write_text(m_file, R"({"old":"plain"})");
    SodiumSecretCipher::Key key {};
    key.fill(3);
    ASSERT_TRUE(fill_secret_cipher(std::make_shared<SodiumSecretCipher>(key)));
    ASSERT_TRUE(keystore_set("new", "sk-1"));
    auto stored = load_secrets(m_file).value();
    EXPECT_EQ(stored["new"].rfind("ks1:", 0), 0u);
    EXPECT_EQ(read_text(m_file).find("sk-1"), std::string::npos);
    EXPECT_EQ(secret_for_core("new"), "sk-1");
    EXPECT_EQ(secret_for_core("old"), "plain");
    EXPECT_EQ(load_secrets(m_file).value()["old"].rfind("ks1:", 0), 0u);
    EXPECT_EQ(secret_for_core("old"), "plain");
}

// Writers, deleters and the Core's readers at once, with the sealing key set up front so that nothing
// reaches the Secret Service (ThreadSanitizer runs this suite).
using KeyStoreThreads = KeyStoreTest;

// Expected: 6 × 8 = 48 written keys plus "kept" = 49, with all four "doomed" keys gone. "kept"
// starts plain and is resealed while other threads save, yet every read must still answer "plain"
// and every stored value must end up sealed.
TEST_F(KeyStoreThreads, SealedWritersReadersAndDeletersLoseNothing)
{
    SodiumSecretCipher::Key key {};
    key.fill(5);
    ASSERT_TRUE(fill_secret_cipher(std::make_shared<SodiumSecretCipher>(key)));
    write_text(m_file, R"({"kept":"plain","doomed-0":"x","doomed-1":"x","doomed-2":"x","doomed-3":"x"})");
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([i] {
            for (int k = 0; k < 8; ++k)
                EXPECT_TRUE(keystore_set("r" + std::to_string(i) + "-" + std::to_string(k), "v" + std::to_string(k)));
        });
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i] {
            EXPECT_TRUE(keystore_delete("doomed-" + std::to_string(i)));
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(secret_for_core("kept"), "plain");
        });
    for (auto& thread : threads)
        thread.join();

    auto stored = load_secrets(m_file).value();
    EXPECT_EQ(stored.size(), 6u * 8u + 1u);
    for (const auto& [ref, value] : stored)
        EXPECT_EQ(value.rfind("ks1:", 0), 0u) << ref;
    EXPECT_EQ(secret_for_core("r5-7"), "v7");
    EXPECT_TRUE(leftovers().empty());
}

// With no fixture, this process never sets a key directory, so every call fails with the same
// not-initialised text and the lookup answers null.
TEST(KeyStoreUnset, EveryOperationSaysTheStoreIsNotInitialised)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(key_store_path().error(), "密钥存储还没初始化");
    EXPECT_EQ(keystore_set("k", "v").error(), "密钥存储还没初始化");
    EXPECT_EQ(keystore_delete("k").error(), "密钥存储还没初始化");
    EXPECT_EQ(secret_for_core("k"), std::nullopt);
}

} // namespace
