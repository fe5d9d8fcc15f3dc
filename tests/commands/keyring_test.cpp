/*
 * Tests keyring_set_command and keyring_delete_command against secrets.json in one process-wide
 * temporary key directory. SetUp deletes that file so each test starts with no store, and stored()
 * reads the store back through load_secrets.
 */
#include "commands/keyring_commands.hpp"

#include "commands_fixture.hpp"
#include "keys/key_store.hpp"

using namespace commands_test;
using vorn_lib::commands::keyring_delete_command;
using vorn_lib::commands::keyring_set_command;

namespace {

// The key directory can be set once per process: every test uses this one and empties it first.
const fs::path& key_dir()
{
    // The directory is made and registered on the first call only, and later calls return the same
    // path.
    static const fs::path dir = [] {
        auto made = make_temp_dir("vorn-keyring");
        vorn_lib::keys::set_key_directory(made);
        return made;
    }();
    return dir;
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ignored;
        // The error_code overload makes an already missing store a non-event.
        fs::remove(store(), ignored);
    }
    static fs::path store() { return key_dir() / "secrets.json"; }
    static vorn_lib::keys::SecretMap stored() { return vorn_lib::keys::load_secrets(store()).value(); }
};

} // namespace

TEST_F(KeyringTest, EmptyRefOrSecretIsRejectedAndLeavesTheEntry)
{
    ASSERT_TRUE(keyring_set_command("openai", "sk-1"));
    auto before = read_text(store());
    // Both an empty secret and an empty ref give the same fixed message, and the stored bytes stay
    // the same.
    EXPECT_EQ(keyring_set_command("openai", "").error(), "引用名和密钥不能为空");
    EXPECT_EQ(keyring_set_command("", "x").error(), "引用名和密钥不能为空");
    EXPECT_EQ(read_text(store()), before);
}

TEST_F(KeyringTest, ARefOfOneSpaceIsStored)
{
    // A single space counts as non-empty, so the ref is stored as given, untrimmed.
    EXPECT_EQ(keyring_set_command(" ", "s").value(), (json { { "ok", true } }));
    EXPECT_TRUE(stored().contains(" "));
}

TEST_F(KeyringTest, DeleteRemovesTheEntryAndWritesNothingForAnAbsentRef)
{
    ASSERT_TRUE(keyring_set_command("a", "1"));
    ASSERT_TRUE(keyring_set_command("b", "2"));
    EXPECT_EQ(keyring_delete_command("a").value(), (json { { "ok", true } }));
    EXPECT_FALSE(stored().contains("a"));
    EXPECT_TRUE(stored().contains("b"));

    auto before = fs::last_write_time(store());
    auto text = read_text(store());
    // The pause lets any rewrite show as a newer modification time; deleting an absent ref
    // succeeds without touching the file.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(keyring_delete_command("never-stored"));
    EXPECT_EQ(fs::last_write_time(store()), before);
    EXPECT_EQ(read_text(store()), text);

    fs::remove(store());
    // With no store at all, a delete still succeeds and creates no file.
    EXPECT_TRUE(keyring_delete_command("x"));
    EXPECT_FALSE(fs::exists(store())) << "a missing store stays missing";
}

TEST_F(KeyringTest, ACorruptStoreIsNeitherChangedNorOverwritten)
{
    write_text(store(), "{not json");
    auto deleted = keyring_delete_command("a");
    ASSERT_FALSE(deleted);
    // A store that fails to parse makes both delete and set fail, and its text is left as it was.
    EXPECT_NE(deleted.error().find("密钥文件已损坏"), std::string::npos) << deleted.error();
    EXPECT_FALSE(keyring_set_command("a", "b"));
    EXPECT_EQ(read_text(store()), "{not json");
}
