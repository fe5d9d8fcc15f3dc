/*
 * Drives update_check, update_download and update_install end to end. A LoopbackHttpServer serves
 * a signed manifest and package, an installed 0.2.3 tree sits in a TempDir, and a CoreProcess runs
 * the UPDATE_STAND_IN_CORE program, which appends each request it gets to a record file. Pending
 * carries the found update, its cached package and the busy flag from one command to the next, and
 * tests use take() and put() to change an update's config. Outcomes are read from the answers,
 * FakeApp's update_progress events and restart count, the cache directory, the tree's dict.db and
 * the recorded backup requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/app_config.hpp"
#include "core/core_process.hpp"
#include "framework/log.hpp"
#include "framework/updater/updater_plugin.hpp"
#include "loopback_http_server.hpp"
#include "update/update_cache.hpp"
#include "update/update_commands.hpp"
#include "update/updater_settings.hpp"
#include "update_test_support.hpp"
#include "support/built_path.hpp"

using namespace vorn_lib::update;
using namespace update_test;
using vorn_lib::core::CoreProcess;

namespace {

// The time is 23:30 at -08:00, so the expected answer date 2024-05-05 shows that the stated offset
// is kept rather than converted to UTC.
constexpr const char* pub_date = "2024-05-05T23:30:00-08:00";

framework::updater::UpdaterConfig test_config(
    const std::string& endpoint, const std::string& pubkey, const fs::path& install_root)
{
    framework::updater::UpdaterConfig config;
    config.endpoint = endpoint;
    config.pubkey = pubkey;
    config.current_version = "0.2.3";
    config.package_name = "vorn";
    config.target = "linux-x86_64";
    config.install_root = install_root;
    config.layout.executables = { "bin/vorn", "bin/vorn-core" };
    config.layout.directories = { "share/vorn" };
    config.timeout = std::chrono::seconds(15);
    return config;
}

} // namespace

// A loopback update server offering 0.3.0, an installed 0.2.3 tree, and a running stand-in Core.
class UpdateCommands : public ::testing::Test {
protected:
    // Members start in declaration order. m_dir must come first because the key, root and record
    // paths use it, and m_server is already running before SetUp, so its port is known for the
    // manifest URLs.
    TempDir m_dir;
    LoopbackHttpServer m_server;
    SigningKey m_key { m_dir.path() / "key" };
    fs::path m_root = m_dir.path() / "opt" / "vorn";
    fs::path m_package_file;
    std::string m_package;
    std::shared_ptr<FakeApp> m_app = std::make_shared<FakeApp>();
    Pending m_pending;
    std::shared_ptr<CoreProcess> m_core;
    fs::path m_core_record = m_dir.path() / "core-requests.jsonl";

    // The environment is set before anything reads the cache or data location. The package chunk
    // is a quarter of its size plus one, so the body goes in at most four pieces: a 1000-byte
    // package gives 251, 251, 251 and 247.
    void SetUp() override
    {
        ::setenv("XDG_CACHE_HOME", (m_dir.path() / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir.path() / "data").c_str(), 1);
        ::setenv("VORN_TEST_CORE_RECORD", m_core_record.c_str(), 1);
        ::setenv("VORN_TEST_BACKUP", "ok", 1);
        make_tree(m_root, "0.2.3");
        m_package_file = make_package(m_dir.path(), "0.3.0");
        m_package = read_file(m_package_file);
        offer("0.3.0", m_key.sign(m_package_file));
        m_server.set("/Vorn_x86_64.tar.gz", { .body = m_package, .chunk = m_package.size() / 4 + 1 });
        m_app->state().manage(std::make_shared<framework::updater::UpdaterConfig>(
            test_config(m_server.url("/latest.json"), m_key.public_key(), m_root)));
        // The Core is only created here; tests that need it running call start_core, and TearDown
        // calls stop_core_locked whether or not it was started.
        m_core = std::make_shared<CoreProcess>(m_app, CoreProcess::Options { .executable = vorn_test::built_path(UPDATE_STAND_IN_CORE) });
    }

    void TearDown() override { vorn_lib::core::stop_core_locked(*m_core); }

    void start_core()
    {
        std::lock_guard lock(m_core->op_lock());
        ASSERT_TRUE(m_core->spawn());
    }

    // The manifest offers only the linux-x86_64 target, pointing at the package route; pub_date is
    // left out when date is nullopt.
    void offer(const std::string& version, const std::string& signature, std::optional<std::string> date = pub_date)
    {
        json manifest = {
            { "version", version }, { "notes", "修复若干问题" },
            { "platforms",
                { { "linux-x86_64", { { "url", m_server.url("/Vorn_x86_64.tar.gz") }, { "signature", signature } } } } }
        };
        if (date)
            manifest["pub_date"] = *date;
        m_server.set("/latest.json", { .body = manifest.dump() });
    }

    // This is the location update_cache_dir_for gives with XDG_CACHE_HOME set, as the cache tests
    // show.
    fs::path cache_dir() { return m_dir.path() / "cache" / "app.vorn" / "updates"; }
    fs::path cached_package() { return update_package_name(cache_dir(), "0.3.0"); }

    // The error_code form turns a missing cache directory into an empty list instead of an
    // exception.
    std::vector<std::string> cache_names()
    {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::directory_iterator it(cache_dir(), error); !error && it != fs::directory_iterator(); ++it)
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The tree's share/vorn/dict.db holds "dictionary" and the version the tree was made with, so
    // it shows which tree is installed.
    std::string installed_version() { return read_file(m_root / "share" / "vorn" / "dict.db"); }

    std::vector<std::string> stages()
    {
        std::vector<std::string> out;
        for (const auto& event : m_app->events("update_progress"))
            out.push_back(event["stage"]);
        return out;
    }

    // Counts the system.backup lines in the Core's record, and each must carry the reason
    // before_update. The record grows over a whole test, so counts add up across iterations.
    int backup_requests()
    {
        int count = 0;
        std::ifstream record(m_core_record);
        for (std::string line; std::getline(record, line);) {
            auto request = json::parse(line, nullptr, false);
            if (request.value("method", "") == "system.backup") {
                EXPECT_EQ(request["params"], (json { { "reason", "before_update" } }));
                ++count;
            }
        }
        return count;
    }
};

// An earlier check fills the slot. Offering the running version then empties the slot and deletes
// every cache file, both the older package and the partial temporary one.
TEST_F(UpdateCommands, NoUpdateEmptiesTheSlotAndTheCache)
{
    write_file(cache_dir() / "vorn-0.2.9.pkg", "old");
    write_file(cache_dir() / "vorn-0.3.0.tmp.77", "partial");
    ASSERT_TRUE(update_check(m_pending, *m_app));
    ASSERT_TRUE(m_pending.has_update());

    offer("0.2.3", m_key.sign(m_package_file));
    auto answer = update_check(m_pending, *m_app);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (json { { "available", false }, { "currentVersion", "0.2.3" } }));
    EXPECT_FALSE(m_pending.has_update());
    EXPECT_TRUE(cache_names().empty());
}

// A failing check reports the status and leaves the earlier update in the slot.
TEST_F(UpdateCommands, AFailedCheckLeavesTheSlotAsItWas)
{
    ASSERT_TRUE(update_check(m_pending, *m_app));
    m_server.set("/latest.json", { .status = 503, .body = "busy" });
    auto answer = update_check(m_pending, *m_app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "更新服务器返回了状态 503");
    EXPECT_TRUE(m_pending.has_update());
}

// The 120 ms pause between chunks exceeds the 100 ms throttle, so each chunk after the first
// reports. Events start with got 0 and a null total, then got rises strictly and ends at the
// package size.
TEST_F(UpdateCommands, FindsDownloadsAndCachesWithProgressInOrder)
{
    auto answer = update_check(m_pending, *m_app);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer,
        (json { { "available", true }, { "version", "0.3.0" }, { "currentVersion", "0.2.3" },
            { "notes", "修复若干问题" }, { "date", "2024-05-05" }, { "downloaded", false }, { "installIssue", nullptr },
            { "platform", "linux" } }));

    m_server.set("/Vorn_x86_64.tar.gz",
        { .body = m_package, .chunk = m_package.size() / 4 + 1, .pause = std::chrono::milliseconds(120) });
    auto downloaded = update_download(m_pending, *m_app);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(*downloaded, (json { { "version", "0.3.0" }, { "downloaded", true } }));

    auto events = m_app->events("update_progress");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (json { { "stage", "downloading" }, { "got", 0 }, { "total", nullptr } }));
    uint64_t previous = 0;
    for (size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["stage"], "downloading");
        EXPECT_EQ(events[i]["total"], m_package.size());
        EXPECT_GT(events[i]["got"].get<uint64_t>(), previous);
        previous = events[i]["got"];
    }
    EXPECT_EQ(previous, m_package.size());
    EXPECT_EQ(read_file(cached_package()), m_package);
    EXPECT_EQ(cache_names(), std::vector<std::string> { "vorn-0.3.0.pkg" });
    EXPECT_EQ(m_pending.cached_package(), cached_package());
    EXPECT_FALSE(m_pending.busy_flag().load());
}

// Without Content-Length every progress event, the start one included, has a null total.
TEST_F(UpdateCommands, ADownloadWithoutContentLengthReportsTotalNull)
{
    m_server.set("/Vorn_x86_64.tar.gz", { .body = m_package, .send_length = false });
    ASSERT_TRUE(update_check(m_pending, *m_app));
    ASSERT_TRUE(update_download(m_pending, *m_app));
    for (const auto& event : m_app->events("update_progress"))
        EXPECT_TRUE(event["total"].is_null()) << event;
}

// A second download with a verified package already cached sends no request and emits no progress.
// By the second check the older package is gone and the answer says downloaded.
TEST_F(UpdateCommands, AGoodCachedPackageIsReusedWithoutADownload)
{
    ASSERT_TRUE(update_check(m_pending, *m_app));
    ASSERT_TRUE(update_download(m_pending, *m_app));
    write_file(cache_dir() / "vorn-0.2.9.pkg", "older");
    int downloads = m_server.requests("/Vorn_x86_64.tar.gz");
    m_app->clear_events();

    auto again = update_download(m_pending, *m_app);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (json { { "version", "0.3.0" }, { "downloaded", true } }));
    EXPECT_TRUE(m_app->events("update_progress").empty());

    auto check = update_check(m_pending, *m_app);
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["downloaded"], true);
    EXPECT_EQ(cache_names(), std::vector<std::string> { "vorn-0.3.0.pkg" });
    EXPECT_EQ(m_server.requests("/Vorn_x86_64.tar.gz"), downloads);
}

// The check verifies any cached package it finds; a flipped byte makes it delete the file and
// report downloaded false.
TEST_F(UpdateCommands, ACachedPackageWithABadSignatureIsDeleted)
{
    auto tampered = m_package;
    tampered[tampered.size() / 2] ^= 0x01;
    write_file(cached_package(), tampered);
    auto check = update_check(m_pending, *m_app);
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["downloaded"], false);
    EXPECT_FALSE(fs::exists(cached_package()));
    EXPECT_FALSE(m_pending.cached_package());
}

// A download verifies the cached file again even after a good check, and replaces a tampered one
// by downloading.
TEST_F(UpdateCommands, ACachedPackageTamperedAfterTheCheckIsReplacedByADownload)
{
    ASSERT_TRUE(update_check(m_pending, *m_app));
    ASSERT_TRUE(update_download(m_pending, *m_app));
    write_file(cached_package(), "tampered");
    ASSERT_TRUE(update_download(m_pending, *m_app));
    EXPECT_EQ(read_file(cached_package()), m_package);
}

// The server holds the body after its first chunk, so the download stays in flight with two
// events: the start and one chunk. Meanwhile each command is refused, check with its own message.
// After release() the download finishes, and since it does not install, the tree stays at 0.2.3.
TEST_F(UpdateCommands, ASecondCommandWhileOneRunsIsRefused)
{
    m_server.set("/Vorn_x86_64.tar.gz",
        { .body = m_package, .chunk = m_package.size() / 4 + 1, .hold_after_first_chunk = true });
    ASSERT_TRUE(update_check(m_pending, *m_app));
    auto running = std::async(std::launch::async, [&] { return update_download(m_pending, *m_app); });
    for (int i = 0; i < 500 && m_app->events("update_progress").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_app->events("update_progress").size(), 2u);

    EXPECT_EQ(update_check(m_pending, *m_app).error(), "正在下载或安装更新，请稍候");
    EXPECT_EQ(update_download(m_pending, *m_app).error(), "正在处理更新，请稍候");
    EXPECT_EQ(update_install(true, m_pending, *m_app, m_core).error(), "正在处理更新，请稍候");
    EXPECT_TRUE(m_pending.busy_flag().load());

    m_server.release();
    auto result = running.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(m_pending.busy_flag().load());
    EXPECT_EQ(installed_version(), "dictionary 0.2.3");
}

// Without a check the slot is empty, and the refusal must not leave the busy flag set.
TEST_F(UpdateCommands, DownloadAndInstallNeedACheckFirst)
{
    EXPECT_EQ(update_download(m_pending, *m_app).error(), "先检查更新");
    EXPECT_EQ(update_install(false, m_pending, *m_app, m_core).error(), "先检查更新");
    EXPECT_FALSE(m_pending.busy_flag().load());
}

// A string message from the Core follows the backup_failed: prefix, and a non-string message gives
// a fallback text. With a Core never started, the expected text is whatever a system.backup call
// on that Core returns. In each case only the backing_up stage is seen, and the package, slot,
// tree and busy flag stay as they were.
TEST_F(UpdateCommands, AFailedBackupAnswersBackupFailedAndKeepsTheUpdate)
{
    struct Case {
        const char* mode;
        bool start;
        std::string expected;
    } cases[] = {
        { "error", true, "backup_failed:这里不能备份" }, { "error_without_message", true, "backup_failed:未知错误" },
        { "ok", false, "" }, // a Core that is not running: the shell-made message follows the prefix
    };
    ASSERT_TRUE(update_check(m_pending, *m_app));
    ASSERT_TRUE(update_download(m_pending, *m_app));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("VORN_TEST_BACKUP", c.mode, 1);
        auto core = std::make_shared<CoreProcess>(m_app, CoreProcess::Options { .executable = vorn_test::built_path(UPDATE_STAND_IN_CORE) });
        if (c.start) {
            std::lock_guard lock(core->op_lock());
            ASSERT_TRUE(core->spawn());
        }
        m_app->clear_events();
        auto result = update_install(false, m_pending, *m_app, core);
        ASSERT_FALSE(result);
        if (c.expected.empty()) {
            auto shell_made = core->call("system.backup", json::object(), std::chrono::seconds(1));
            EXPECT_EQ(result.error(), "backup_failed:" + shell_made["error"]["message"].get<std::string>());
        } else {
            EXPECT_EQ(result.error(), c.expected);
        }
        EXPECT_EQ(stages(), std::vector<std::string> { "backing_up" });
        EXPECT_EQ(m_pending.cached_package(), cached_package());
        EXPECT_FALSE(m_pending.busy_flag().load());
        EXPECT_EQ(installed_version(), "dictionary 0.2.3");
        EXPECT_EQ(m_app->restarts(), 0);
        vorn_lib::core::stop_core_locked(*core);
    }
}

// The sink is attached and the level set before the install, then both are put back before any
// ASSERT can return early. true skips the backup: one warning line, only the installing stage, no
// backup request, the package consumed and one restart.
TEST_F(UpdateCommands, SkippingTheBackupLogsAWarningAndInstalls)
{
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto log = framework::logger("vorn_lib::update");
    auto level = log->level();
    log->set_level(spdlog::level::info);
    log->sinks().push_back(sink);
    start_core();
    ASSERT_TRUE(update_check(m_pending, *m_app));
    ASSERT_TRUE(update_download(m_pending, *m_app));
    m_app->clear_events();

    auto result = update_install(true, m_pending, *m_app, m_core);
    log->sinks().pop_back();
    log->set_level(level);
    ASSERT_TRUE(result) << result.error();

    auto lines = sink->last_raw();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_EQ(std::string(lines[0].payload.begin(), lines[0].payload.end()), "用户确认跳过更新前备份");
    EXPECT_EQ(stages(), std::vector<std::string> { "installing" });
    EXPECT_EQ(backup_requests(), 0);
    EXPECT_EQ(installed_version(), "dictionary 0.3.0");
    EXPECT_FALSE(fs::exists(cached_package()));
    EXPECT_EQ(m_app->restarts(), 1);
    EXPECT_TRUE(m_pending.busy_flag().load()); // held until the process is replaced
}

// With nullopt and no download beforehand, the install downloads the package itself, so events run
// downloading, then backing_up, then installing. The generation rises by one: the Core is stopped
// for the swap and not started again, so its pid is 0.
TEST_F(UpdateCommands, InstallBacksUpStopsTheCoreAndSwapsTheTree)
{
    start_core();
    ASSERT_TRUE(update_check(m_pending, *m_app));
    auto before = m_core->generation();

    auto result = update_install(std::nullopt, m_pending, *m_app, m_core);
    ASSERT_TRUE(result) << result.error();
    auto events = m_app->events("update_progress");
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front()["stage"], "downloading");
    EXPECT_EQ(events[events.size() - 2], (json { { "stage", "backing_up" } }));
    EXPECT_EQ(events.back(), (json { { "stage", "installing" } }));
    EXPECT_EQ(backup_requests(), 1);
    EXPECT_EQ(m_core->generation(), before + 1); // stopped, not restarted
    EXPECT_EQ(m_core->status()["pid"], 0);
    EXPECT_EQ(installed_version(), "dictionary 0.3.0");
    EXPECT_TRUE(cache_names().empty());
    EXPECT_EQ(m_app->restarts(), 1);
}

// The package lacks bin/vorn-core, so the install fails after the Core was stopped. The Core runs
// again, and the cached package and slot stay for a retry. VORN_TEST_RESTART_RECORD makes the old
// bin/vorn write its version and arguments, which shows that the old tree still runs.
TEST_F(UpdateCommands, AFailedInstallRestartsTheCoreAndKeepsTheOldVersionRunnable)
{
    // A correctly signed package that lacks the Core host.
    auto tree = m_dir.path() / "broken";
    make_tree(tree, "0.3.0");
    auto broken = m_dir.path() / "broken.tar.gz";
    run("tar -czf " + shell_quoted(broken) + " -C " + shell_quoted(tree) + " bin/vorn share");
    offer("0.3.0", m_key.sign(broken));
    m_server.set("/Vorn_x86_64.tar.gz", { .body = read_file(broken) });
    start_core();
    ASSERT_TRUE(update_check(m_pending, *m_app));
    auto before = m_core->generation();

    auto result = update_install(false, m_pending, *m_app, m_core);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "更新包缺少可执行文件：bin/vorn-core");
    EXPECT_EQ(m_core->generation(), before + 3); // stop, then restart (stop and start)
    EXPECT_NE(m_core->status()["pid"], 0);
    EXPECT_EQ(m_pending.cached_package(), cached_package());
    EXPECT_FALSE(m_pending.busy_flag().load());
    EXPECT_EQ(m_app->restarts(), 0);

    ::setenv("VORN_TEST_RESTART_RECORD", (m_dir.path() / "old-run").c_str(), 1);
    EXPECT_EQ(run(shell_quoted(m_root / "bin" / "vorn") + " --check"), 0);
    EXPECT_EQ(read_file(m_dir.path() / "old-run"), "0.2.3 --check\n");
    ::unsetenv("VORN_TEST_RESTART_RECORD");

    // The update stays pending, so a retry needs no new check.
    EXPECT_EQ(update_install(false, m_pending, *m_app, m_core).error(), "更新包缺少可执行文件：bin/vorn-core");
}

// Calls from the pages while an install backs up, stops the Core and, when the install fails, starts it
// again; restarts of the Core while the files are exchanged. Every call is answered and the outcome is
// the install's own (ThreadSanitizer runs this too).
TEST_F(UpdateCommands, CallsAndRestartsDuringAnInstallLeaveTheOutcomeOfTheInstall)
{
    // Runs twice on the same record file, first with the commit step failing and then succeeding,
    // so the backup count is 1 and then 2.
    for (bool fails : { true, false }) {
        SCOPED_TRACE(fails ? "failed install" : "installed");
        start_core();
        ASSERT_TRUE(update_check(m_pending, *m_app));
        ASSERT_TRUE(update_download(m_pending, *m_app));
        m_app->clear_events();

        std::atomic<bool> installing { true };
        std::atomic<int> restarts { 0 };
        // The last step of the install waits until the Core was restarted a few times meanwhile.
        auto update = m_pending.take();
        ASSERT_TRUE(update);
        auto config = std::make_shared<framework::updater::UpdaterConfig>(*update->found_update.config);
        config->install_hooks.before_step = [&](std::string_view step) -> vorn::Result<void> {
            if (step != "commit")
                return {};
            for (int i = 0; i < 60'000 && restarts < 3; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fails)
                return vorn::make_error("安装失败");
            return {};
        };
        update->found_update.config = config;
        m_pending.put(std::move(*update));

        // Two threads keep calling system.status with a 20 s timeout; an answer that is not an
        // object with result or error counts as unanswered.
        std::atomic<int> unanswered { 0 };
        auto keep_calling = [&] {
            while (installing) {
                auto answer = m_core->call("system.status", json::object(), std::chrono::seconds(20));
                unanswered += !answer.is_object() || !(answer.contains("result") || answer.contains("error"));
            }
        };
        std::vector<std::thread> others;
        others.emplace_back(keep_calling);
        others.emplace_back(keep_calling);
        others.emplace_back([&] {
            // A restart during the backup makes it fail and nothing is installed: start once it is made
            // (the second event is "installing").
            while (installing && m_app->events("update_progress").size() < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Restarts go on one millisecond apart until the install returns, and each one counts
            // toward the three the hook waits for.
            while (installing) {
                (void)vorn_lib::core::restart_core_locked(*m_core);
                ++restarts;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // installing turns false only after the install returns, so every helper thread runs for
        // the whole install.
        auto result = update_install(false, m_pending, *m_app, m_core);
        installing = false;
        for (auto& thread : others)
            thread.join();

        EXPECT_GE(restarts, 3);
        EXPECT_EQ(unanswered, 0);
        // A failed commit leaves 0.2.3 installed, the update pending, the busy flag clear and a
        // Core that answers.
        if (fails) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "安装失败");
            EXPECT_EQ(installed_version(), "dictionary 0.2.3");
            EXPECT_EQ(m_app->restarts(), 0);
            EXPECT_TRUE(m_pending.has_update());
            EXPECT_FALSE(m_pending.busy_flag().load());
            EXPECT_TRUE(m_core->call("system.status", json::object(), std::chrono::seconds(20)).contains("result"));
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(installed_version(), "dictionary 0.3.0");
            EXPECT_EQ(m_app->restarts(), 1);
        }
        EXPECT_EQ(backup_requests(), fails ? 1 : 2);
        vorn_lib::core::stop_core_locked(*m_core);
    }
}

// Bad packages and signatures: never installed, never cached under the final name.
TEST_F(UpdateCommands, UnverifiedPackagesAreNeverInstalledNorCached)
{
    // Each case breaks one link: the body, its length, the signing key or the signature field. The
    // truncated body declares the full length, so the request itself fails. Download and install
    // (with the backup skipped) report the same prefix, and nothing reaches the cache or the tree.
    SigningKey other(m_dir.path() / "other-key");
    auto tampered = m_package;
    tampered[tampered.size() / 3] ^= 0x20;
    struct Case {
        const char* name;
        LoopbackHttpServer::Route route;
        std::string signature;
        std::string error_prefix;
    } cases[] = {
        { "tampered", { .body = tampered }, m_key.sign(m_package_file), "更新包签名校验失败" },
        { "truncated", { .body = m_package.substr(0, m_package.size() / 2), .declared_length = m_package.size() },
            m_key.sign(m_package_file), "更新请求失败：" },
        { "another key", { .body = m_package }, other.sign(m_package_file), "更新包签名的密钥与配置的公钥不符" },
        { "bad signature field", { .body = m_package }, "@@not-a-signature@@", "更新包签名格式无效" },
        { "signature of plain text", { .body = m_package }, base64("hello"), "更新包签名格式无效" },
    };
    start_core();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offer("0.3.0", c.signature);
        m_server.set("/Vorn_x86_64.tar.gz", c.route);
        m_app->clear_events();
        auto check = update_check(m_pending, *m_app);
        ASSERT_TRUE(check) << check.error();

        auto downloaded = update_download(m_pending, *m_app);
        ASSERT_FALSE(downloaded);
        EXPECT_TRUE(downloaded.error().starts_with(c.error_prefix)) << downloaded.error();
        auto installed = update_install(true, m_pending, *m_app, m_core);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().starts_with(c.error_prefix)) << installed.error();

        EXPECT_TRUE(cache_names().empty());
        EXPECT_EQ(installed_version(), "dictionary 0.2.3");
        auto seen = stages();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "installing"), 0);
        EXPECT_EQ(m_app->restarts(), 0);
        EXPECT_TRUE(m_pending.has_update());
        EXPECT_FALSE(m_pending.busy_flag().load());
    }
}

// A manifest without pub_date gives a null date instead of failing the check.
TEST_F(UpdateCommands, AManifestWithoutDateAnswersDateNull)
{
    offer("0.3.0", m_key.sign(m_package_file), std::nullopt);
    auto answer = update_check(m_pending, *m_app);
    ASSERT_TRUE(answer);
    EXPECT_TRUE((*answer)["date"].is_null());
}

// An empty public key ends the check before any request, so the server never sees /latest.json.
// The compiled config takes its key from app_config.
TEST_F(UpdateCommands, ABuildWithoutAKeyHasNoUpdateChannel)
{
    FakeApp app;
    app.state().manage(
        std::make_shared<framework::updater::UpdaterConfig>(test_config(m_server.url("/latest.json"), "", m_root)));
    auto answer = update_check(m_pending, app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), no_update_channel);
    EXPECT_TRUE(answer.error().starts_with("no_update_channel:"));
    EXPECT_EQ(m_server.requests("/latest.json"), 0);
    EXPECT_EQ(compiled_updater_config("0.2.3").pubkey, vorn_lib::app_config().update_pubkey);
}

// Redirecting the updater and failing an install step belong to the test-key build only.
TEST_F(UpdateCommands, TheProductBuildIgnoresTheTestHooks)
{
    ::setenv("VORN_UPDATE_ENDPOINT_OVERRIDE", "http://127.0.0.1:9/latest.json", 1);
    const char* hooks[] = { "VORN_UPDATE_TEST_FAIL_STEP", "VORN_UPDATE_TEST_KILL_AT", "VORN_UPDATE_TEST_STOP_AT",
        "VORN_UPDATE_TEST_NO_EXCHANGE" };
    for (const char* name : hooks)
        ::setenv(name, "commit", 1);
    // Every override is set before compiled_updater_config and cleared right after, before the
    // assertions, so a failing assertion cannot leak them into later tests.
    auto config = compiled_updater_config("0.2.3");
    ::unsetenv("VORN_UPDATE_ENDPOINT_OVERRIDE");
    for (const char* name : hooks)
        ::unsetenv(name);
    EXPECT_EQ(config.endpoint, vorn_lib::app_config().update_endpoint);
    EXPECT_FALSE(config.install_hooks.before_step);
    EXPECT_FALSE(config.install_hooks.reached);
    EXPECT_FALSE(config.install_hooks.without_exchange);
    EXPECT_EQ(config.package_name, "vorn");
}

// A genuinely signed package whose signed version is not the offered one is refused: never cached,
// never installed, and the update stays pending.
TEST_F(UpdateCommands, APackageSignedForAnotherVersionIsRefused)
{
    // The signature's comment carries a version. Each case makes it differ from the offered one,
    // either way round, and both download and install refuse with the two versions named.
    struct Case {
        const char* offered;
        const char* comment;
        const char* error;
    } cases[] = {
        { "9.9.9", "vorn 0.3.0", "更新包签名里的版本（0.3.0）与更新清单的版本（9.9.9）不符，拒绝安装" },
        { "0.3.0", "vorn 0.2.0", "更新包签名里的版本（0.2.0）与更新清单的版本（0.3.0）不符，拒绝安装" },
    };
    start_core();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        offer(c.offered, m_key.sign(m_package_file, SigningKey::Format::Prehashed, c.comment));
        ASSERT_TRUE(update_check(m_pending, *m_app));
        EXPECT_EQ(update_download(m_pending, *m_app).error(), c.error);
        EXPECT_EQ(update_install(true, m_pending, *m_app, m_core).error(), c.error);
        EXPECT_TRUE(cache_names().empty());
        EXPECT_EQ(installed_version(), "dictionary 0.2.3");
        EXPECT_TRUE(m_pending.has_update());
        EXPECT_EQ(m_app->restarts(), 0);
    }
}

namespace {

// The process's peak resident size so far, in KiB.
long peak_resident_kib()
{
    // VmHWM is the peak resident size in kB; stol skips the spaces after the label and stops at "
    // kB". The result is -1 when the line is missing.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

// Declares 2 GiB (size_t(2) << 30 = 2147483648 bytes) but sends only 4 MiB in 64 KiB pieces. The
// refusal must come from the header alone: one progress event, and peak resident size up by less
// than 64 MiB (65536 KiB).
TEST_F(UpdateCommands, ADeclared2GBPackageIsRefusedBeforeItsBody)
{
    m_server.set("/Vorn_x86_64.tar.gz",
        { .body = std::string(4 << 20, 'x'), .declared_length = size_t(2) << 30, .chunk = 64 << 10 });
    ASSERT_TRUE(update_check(m_pending, *m_app));
    auto peak = peak_resident_kib();
    m_app->clear_events();
    auto result = update_download(m_pending, *m_app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "更新服务器返回的内容过大");
    // Only the event before the request: not one chunk of the body was taken.
    EXPECT_EQ(m_app->events("update_progress").size(), 1u);
    EXPECT_LT(peak_resident_kib() - peak, 64 * 1024);
    EXPECT_TRUE(cache_names().empty());
    EXPECT_TRUE(m_pending.has_update());
    EXPECT_FALSE(m_pending.busy_flag().load());
}

// Two bytes every 500 ms is about 4 bytes a second, far below the 64-byte floor set below, so the
// one-second window ends both the download and the install with the too-slow error.
TEST_F(UpdateCommands, ATricklingDownloadEndsWithAnErrorAndTheUpdateStaysPending)
{
    m_server.set("/Vorn_x86_64.tar.gz", { .body = m_package, .chunk = 2, .pause = std::chrono::milliseconds(500) });
    ASSERT_TRUE(update_check(m_pending, *m_app));
    // The same update under a one-second window and a floor of 64 bytes a second, so the test is short.
    auto update = m_pending.take();
    ASSERT_TRUE(update);
    auto quick = std::make_shared<framework::updater::UpdaterConfig>(*update->found_update.config);
    quick->timeout = std::chrono::seconds(1);
    quick->min_download_bytes_per_second = 64;
    update->found_update.config = quick;
    m_pending.put(std::move(*update));

    for (bool install : { false, true }) {
        SCOPED_TRACE(install ? "install" : "download");
        auto error = install ? update_install(true, m_pending, *m_app, m_core).error()
                             : update_download(m_pending, *m_app).error();
        EXPECT_EQ(error, "更新下载太慢，已停止；请稍后再试");
        EXPECT_TRUE(m_pending.has_update());
        EXPECT_FALSE(m_pending.cached_package());
        EXPECT_FALSE(m_pending.busy_flag().load());
        EXPECT_TRUE(cache_names().empty());
    }
}

// A writable temporary directory and an empty path raise no issue. Each mounts line is read as
// four fields and the rest is dropped. Wrapping the options in commas matches only a whole ro
// option, so "ro,nosuid" counts and "errors=remount-ro" does not.
TEST(InstallLocation, AReadOnlyFileSystemIsAMountedVolume)
{
    TempDir dir;
    EXPECT_EQ(install_location_issue(dir.path()), std::nullopt);
    EXPECT_EQ(install_location_issue(fs::path()), std::nullopt);
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, point, type, options; mounts >> device >> point >> type >> options;) {
        std::getline(mounts, device);
        if (("," + options + ",").find(",ro,") != std::string::npos) {
            EXPECT_EQ(install_location_issue(point), "mounted_volume") << point;
            return;
        }
    }
    GTEST_SKIP() << "no read-only mount to look at";
}

// The real restart: a probe process installs 0.3.0 and execs the new bin/vorn with its own arguments.
TEST_F(UpdateCommands, ASuccessfulInstallRestartsIntoTheNewVersion)
{
    // The shell splits the command, so 'two words' arrives as one argument. The probe passes its
    // arguments on, and the new bin/vorn prints 0.3.0 and writes its version and arguments, joined
    // with spaces, to the record file. The exit status is the new program's.
    auto record = m_dir.path() / "restarted";
    ::setenv("VORN_TEST_RESTART_RECORD", record.c_str(), 1);
    auto output = m_dir.path() / "probe-output";
    int status = run(vorn_test::built_path(UPDATE_RESTART_PROBE) + " " + shell_quoted(m_server.url("/latest.json")) + " "
        + m_key.public_key() + " " + shell_quoted(m_root) + " " + vorn_test::built_path(UPDATE_STAND_IN_CORE) + " --flag 'two words' > "
        + shell_quoted(output) + " 2>&1");
    ::unsetenv("VORN_TEST_RESTART_RECORD");
    EXPECT_EQ(status, 0) << read_file(output);
    EXPECT_EQ(read_file(output), "0.3.0\n"); // the new process answered
    auto expected_args = m_server.url("/latest.json") + " " + m_key.public_key() + " " + m_root.string() + " "
        + vorn_test::built_path(UPDATE_STAND_IN_CORE) + " --flag two words";
    EXPECT_EQ(read_file(record), "0.3.0 " + expected_args + "\n");
    EXPECT_EQ(installed_version(), "dictionary 0.3.0");
    EXPECT_EQ(backup_requests(), 1);
}

// Before the plugin is initialized, updater_config falls back to the compiled config; initialize
// registers the given one.
TEST(UpdaterPlugin, RegistersTheSettingsTheCommandsUse)
{
    FakeApp app;
    EXPECT_EQ(updater_config(app).endpoint, compiled_updater_config("0.2.3").endpoint);
    auto config = test_config("http://127.0.0.1:1/latest.json", "key", "/opt/vorn");
    framework::updater::UpdaterPlugin plugin(config);
    EXPECT_EQ(plugin.name(), "updater");
    plugin.initialize(app);
    EXPECT_EQ(updater_config(app).endpoint, "http://127.0.0.1:1/latest.json");
    EXPECT_EQ(updater_config(app).install_root, "/opt/vorn");
}
