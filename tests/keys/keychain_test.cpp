// The legacy keychain and the sealing key against a private Secret Service (gnome-keyring on a
// private session bus with an unlocked login collection). Each test runs in a process of its own.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "bridge_fixture.hpp"
#include "core/child_process.hpp"
#include "keys/key_store.hpp"
#include "keys/secret_cipher.hpp"
#include "keys/secret_get.hpp"
#include "keys/secret_service.hpp"
#include "log_capture.hpp"

namespace {

using namespace vorn_lib::keys;
using bridge_test::make_temp_dir;
using bridge_test::read_text;
using vorn_lib::core::ChildProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reports whether the default collection can be reached and is unlocked. It loads the collections
// but never asks to unlock, and errors are cleared because only the yes-or-no result is used.
bool default_collection_unlocked()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    g_clear_error(&error);
    if (!service)
        return false;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_clear_error(&error);
    // A collection that is present but locked counts as not unlocked.
    bool unlocked = collection && !secret_collection_get_locked(collection);
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
    return unlocked;
}

// A session bus of our own that starts nothing on demand. With the system's service files a libsecret
// call made before the test's keyring daemon owns its name starts a second daemon, and when that one
// wins the name the login collection stays locked.
void write_bus_config(const fs::path& path)
{
    // The policy lets any client own any name and send anywhere, so the keyring daemon can take
    // the Secret Service names on this bus.
    std::ofstream(path) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Waits for the bus to announce an owner of the name. The keyring daemon takes its names only once
// the login collection is unlocked, so this is the moment it is ready. The safety limit is far above
// any start-up.
bool wait_for_name_owner(const std::string& address, const char* name, std::chrono::seconds safety)
{
    // A private main context is made the thread default, so the watch callback and the timer are
    // dispatched only by the loop below.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    // The flags authenticate as a client and register with the bus, which name watching needs.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
            | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    struct Wait {
        bool owned = false;
        bool expired = false;
    } wait;
    if (connection) {
        // Only the appeared callback is given. It also fires if the name already has an owner when
        // the watch starts, so a daemon that is already ready ends the wait on the first
        // iteration.
        guint watch = g_bus_watch_name_on_connection(connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<Wait*>(data)->owned = true; },
            nullptr, &wait, nullptr);
        GSource* timer = g_timeout_source_new_seconds(static_cast<guint>(safety.count()));
        g_source_set_callback(
            timer, [](gpointer data) { static_cast<Wait*>(data)->expired = true; return G_SOURCE_REMOVE; }, &wait,
            nullptr);
        g_source_attach(timer, context);
        // Each blocking iteration dispatches one batch of events until the owner appears or the
        // timer fires.
        while (!wait.owned && !wait.expired)
            g_main_context_iteration(context, TRUE);
        // The timer and the watch are removed before returning, because their callbacks hold a
        // pointer to the stack-local Wait.
        g_source_destroy(timer);
        g_source_unref(timer);
        g_bus_unwatch_name(watch);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return wait.owned;
}

// Checks only the exact path given for execute permission; PATH is not searched.
bool on_path(const char* program)
{
    return ::access(program, X_OK) == 0;
}

class KeychainTest : public ::testing::Test {
protected:
    // The order matters: a private home and runtime directories, then the bus, whose address is
    // read from its stdout and exported, then the keyring daemon, the wait for its name, and a
    // check that the collection is unlocked. Only after that are the key directory set and logging
    // captured.
    void SetUp() override
    {
        if (!on_path("/usr/bin/dbus-daemon") || !on_path("/usr/bin/gnome-keyring-daemon"))
            GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon";
        m_root = make_temp_dir("vorn-keychain");
        fs::create_directories(m_root / "run");
        // The runtime directory is made owner-only (0700), as the XDG base directory rules
        // require.
        fs::permissions(m_root / "run", fs::perms::owner_all);
        // Every test process gets its own keyring files: gnome-keyring keeps them below HOME.
        fs::create_directories(m_root / "home");
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::unsetenv("DISPLAY");

        write_bus_config(m_root / "bus.conf");
        // --print-address=1 writes the address to standard output, and --nofork keeps the daemon
        // as this child so TearDown can kill it.
        auto bus = ChildProcess::spawn("/usr/bin/dbus-daemon",
            { "--config-file=" + (m_root / "bus.conf").string(), "--nofork", "--print-address=1" }, {});
        ASSERT_TRUE(bus) << bus.error();
        m_bus = std::move(*bus);
        auto out = m_bus->take_stdout();
        std::string address;
        char c;
        // Reading one byte at a time stops at the first newline, so nothing after the address is
        // consumed; end of file also ends the loop.
        while (::read(out->get(), &c, 1) == 1 && c != '\n')
            address += c;
        ASSERT_FALSE(address.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        auto keyring = ChildProcess::spawn(
            "/usr/bin/gnome-keyring-daemon", { "--foreground", "--unlock", "--components=secrets" }, {});
        ASSERT_TRUE(keyring) << keyring.error();
        m_keyring = std::move(*keyring);
        auto in = m_keyring->take_stdin();
        // The daemon reads the unlock password from standard input; resetting the handle closes
        // it, which marks the end of that input.
        ASSERT_EQ(::write(in->get(), "test", 4), 4);
        in->reset();
        ASSERT_TRUE(wait_for_name_owner(address, "org.freedesktop.secrets", 100s));
        // A store into a locked collection would wait for a prompt nobody answers.
        ASSERT_TRUE(default_collection_unlocked());

        set_key_directory(m_root / "keys");
        m_log = bridge_test::LogCapture::attach({ "vorn_lib::keys::keychain" });
    }

    void TearDown() override
    {
        // The keyring daemon is stopped before the bus it is connected to.
        for (auto* child : { &m_keyring, &m_bus }) {
            if (*child) {
                (*child)->kill();
                (*child)->wait();
            }
        }
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    fs::path store() { return key_store_path().value(); }

    fs::path m_root;
    std::optional<ChildProcess> m_bus, m_keyring;
    std::shared_ptr<bridge_test::LogCapture> m_log;
};

// The first lookup finds the secret only in the keychain, answers it, fills the cipher, stores it
// sealed and removes the keychain item. The second lookup then answers from the store.
TEST_F(KeychainTest, KeychainOnlySecretIsMovedIntoTheSealedStoreOnce)
{
    ASSERT_TRUE(KeychainEntry("openai").set_password("sk-legacy"));
    EXPECT_EQ(secret_for_core("openai"), "sk-legacy");
    ASSERT_TRUE(secret_cipher()) << "an unlocked login collection fills the cipher";
    auto stored = load_secrets(store()).value();
    ASSERT_EQ(stored.count("openai"), 1u);
    EXPECT_EQ(stored["openai"].rfind("ks1:", 0), 0u);
    EXPECT_EQ(read_text(store()).find("sk-legacy"), std::string::npos);
    auto item = KeychainEntry("openai").password();
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().kind, KeychainFailure::NoSuchItem);
    EXPECT_EQ(secret_for_core("openai"), "sk-legacy");
}

TEST_F(KeychainTest, UnwritableStoreLeavesTheItemWhereItIs)
{
    ASSERT_TRUE(KeychainEntry("openai").set_password("sk-legacy"));
    // The parent directory is created first so the blocking directories can be made inside it.
    fs::create_directories(store().parent_path());
    // Every temporary name this process could use is taken, so every save fails.
    for (int n = 1; n <= 20; ++n)
        fs::create_directories(store().parent_path() / ("secrets." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp"));
    // With no save possible, the move fails: the lookup answers null instead of the keychain
    // value, and the item stays in the keychain.
    EXPECT_EQ(secret_for_core("openai"), std::nullopt);
    EXPECT_EQ(KeychainEntry("openai").password().value(), "sk-legacy");
}

// Deleting an item that exists and then deleting it again both succeed, and neither deletion logs
// anything.
TEST_F(KeychainTest, DeletingTheLegacyItemSucceedsWhetherOrNotItExists)
{
    ASSERT_TRUE(KeychainEntry("gone").set_password("x"));
    EXPECT_TRUE(delete_legacy_keychain_item("gone"));
    EXPECT_EQ(KeychainEntry("gone").password().error().kind, KeychainFailure::NoSuchItem);
    EXPECT_TRUE(delete_legacy_keychain_item("gone"));
    EXPECT_TRUE(m_log->records().empty());
}

// The second call must find the key the first one created rather than make a new one. A set then
// stores its value sealed and reads back in plain text.
TEST_F(KeychainTest, SealingKeyIsKeptInTheSecretService)
{
    auto first = load_or_create_store_key();
    ASSERT_TRUE(first) << first.error();
    auto second = load_or_create_store_key();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second);
    ASSERT_TRUE(keystore_set("k", "value"));
    EXPECT_EQ(load_secrets(store()).value()["k"].rfind("ks1:", 0), 0u);
    EXPECT_EQ(secret_for_core("k"), "value");
}

// With no reachable bus, deletion warns and succeeds, and lookup warns and answers null: exactly
// two records, in that order, each starting with its own fixed text. The cipher stays unfilled.
TEST(KeychainUnreachable, DeletionWarnsAndSucceedsAndLookupWarnsAndAnswersNull)
{
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::unsetenv("DISPLAY");
    auto root = make_temp_dir("vorn-keychain");
    set_key_directory(root);
    auto log = bridge_test::LogCapture::attach({ "vorn_lib::keys::keychain" });
    EXPECT_TRUE(delete_legacy_keychain_item("x"));
    EXPECT_EQ(secret_for_core("x"), std::nullopt);
    auto records = log->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text.rfind("系统钥匙串不可访问，跳过删除旧条目：", 0), 0u) << records[0].text;
    EXPECT_EQ(records[1].text.rfind("系统钥匙串不可访问，跳过旧密钥迁移：", 0), 0u) << records[1].text;
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_FALSE(secret_cipher());
    fs::remove_all(root);
}

} // namespace
