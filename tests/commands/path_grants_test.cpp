#include "grants/path_grants.hpp"

#include "core_fixture.hpp"
#include "grants/allowed.hpp"
#include "support/built_path.hpp"

#ifdef VORN_STANDIN_CORE

using namespace commands_test;

namespace {

// A stand-in Core that records each request line it reads and answers it {"ok":true}.
class PathGrantsTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        m_record = m_dir / "record.txt";
        std::string script;
        // The script holds eight expect/answer pairs, then waits for end of input, so a test may
        // make up to eight calls.
        for (int i = 0; i < 8; ++i)
            script += "expect\nout {\"id\":$ID,\"jsonrpc\":\"2.0\",\"result\":{\"ok\":true}}\n";
        script += "wait-eof\n";
        write_text(m_dir / "script.txt", script);
        ::setenv("VORN_STANDIN_SCRIPT", (m_dir / "script.txt").c_str(), 1);
        ::setenv("VORN_STANDIN_RECORD", m_record.c_str(), 1);
        // The environment variables are set before start_core, so the spawned program inherits
        // them.
        start_core(vorn_test::built_path(VORN_STANDIN_CORE));
        m_allowed = std::make_shared<vorn_lib::Allowed>();
        m_app->state().manage(m_allowed);
    }

    void TearDown() override
    {
        CoreTest::TearDown();
        ::unsetenv("VORN_STANDIN_SCRIPT");
        ::unsetenv("VORN_STANDIN_RECORD");
    }

    // The params of every request the Core read, in order.
    std::vector<json> requests()
    {
        std::vector<json> seen;
        std::istringstream lines(read_text(m_record));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("in: ", 0) != 0)
                continue;
            // Only lines starting with "in: " are requests. They are parsed without exceptions,
            // and each must be a system.registerPaths call.
            auto request = json::parse(line.substr(4), nullptr, false);
            EXPECT_EQ(request.value("method", ""), "system.registerPaths");
            seen.push_back(request["params"]);
        }
        return seen;
    }

    fs::path m_record;
    std::shared_ptr<vorn_lib::Allowed> m_allowed;
};

json paths_param(std::vector<std::string> paths)
{
    return json { { "paths", paths } };
}

} // namespace

TEST_F(PathGrantsTest, ADropRegistersBothFilesAndTheConfirmationOnlyWhatThePageImports)
{
    std::vector<std::string> dropped { "/tmp/a b.pdf", "/tmp/c.epub" };
    m_allowed->insert_all(dropped);
    // A drop grants and registers both files, but the registration is asynchronous, hence the wait
    // for the first request.
    vorn_lib::register_dropped_paths(m_app, dropped);
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));

    // Confirmation sends only the imported subset and does so before returning, so the second
    // request is already logged.
    auto answer = vorn_lib::confirm_dropped_paths(*m_allowed, { "/tmp/a b.pdf" }, *m_app);
    EXPECT_EQ(answer, (json { { "ok", true } }));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], paths_param(dropped));
    EXPECT_EQ(seen[1], paths_param({ "/tmp/a b.pdf" }));
}

TEST_F(PathGrantsTest, ConfirmationKeepsOrderAndDuplicatesAndDropsUngrantedTexts)
{
    m_allowed->insert_all({ "/x/one.txt", "/x/two.txt" });
    vorn_lib::confirm_dropped_paths(
        *m_allowed, { "/x/two.txt", "/never.txt", "/x/one.txt/", "/x/./one.txt", "/x/two.txt", "/x/one.txt" }, *m_app);
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], paths_param({ "/x/two.txt", "/x/two.txt", "/x/one.txt" }));
    EXPECT_EQ(m_allowed->size(), 2u) << "confirming grants nothing new";
}

TEST_F(PathGrantsTest, NothingGrantedMeansNoCoreCall)
{
    EXPECT_EQ(vorn_lib::confirm_dropped_paths(*m_allowed, { "/never.txt" }, *m_app), (json { { "ok", true } }));
    EXPECT_EQ(vorn_lib::confirm_dropped_paths(*m_allowed, {}, *m_app), (json { { "ok", true } }));
    vorn_lib::allow_and_register_paths({}, *m_app);
    // The pause gives any asynchronous request time to reach the log before checking that none
    // came.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(m_allowed->size(), 0u);
}

TEST_F(PathGrantsTest, PickedPathsAreGrantedAndRegisteredBeforeTheCallReturns)
{
    // Unlike a drop, picking grants and registers synchronously, so one request is logged as soon
    // as the call returns.
    vorn_lib::allow_and_register_paths({ "/p/1.txt", "/p/2.txt", "/p/3.txt" }, *m_app);
    EXPECT_TRUE(m_allowed->contains("/p/2.txt"));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], paths_param({ "/p/1.txt", "/p/2.txt", "/p/3.txt" }));
}

TEST_F(PathGrantsTest, AStoppedCoreStillConfirmsAtOnce)
{
    vorn_lib::core::stop_core_locked(*m_core);
    m_allowed->insert_all({ "/x/a.txt" });
    auto started = std::chrono::steady_clock::now();
    // With the Core stopped, confirmation still answers ok well under two seconds and sends
    // nothing.
    EXPECT_EQ(vorn_lib::confirm_dropped_paths(*m_allowed, { "/x/a.txt" }, *m_app), (json { { "ok", true } }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(requests().empty());
}

#endif

#ifdef VORN_REAL_CORE

using namespace commands_test;

namespace {

// The real Core behind the grant commands: what it lets an import read after drops, picks and
// confirmations, with files swapped on disk in between.
class GrantsWithRealCore : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Two files are prepared: notes.txt is the one that gets granted, and secret is never
        // granted, so a link to it can test a swap.
        start_core(vorn_test::built_path(VORN_REAL_CORE));
        m_allowed = std::make_shared<vorn_lib::Allowed>();
        m_app->state().manage(m_allowed);
        m_room = m_dir / "R";
        write_text(m_room / "notes.txt", "Notes the learner dropped.\n");
        write_text(m_room / "secret", "A file nobody chose.\n");
    }

    // The error of a documents.import call for the path, or null when the import was accepted.
    json import_error(const fs::path& path)
    {
        // The import waits up to 10 seconds, and only its error member is kept.
        json answer = m_core->call("documents.import",
            { { "source", { { "type", "file" }, { "path", path.string() } } } }, 10s);
        return answer.value("error", json(nullptr));
    }

    // What the window-event handler does for a drop: grant at once, then register in a task.
    void drop(const fs::path& path)
    {
        m_allowed->insert_all({ path.string() });
        vorn_lib::register_dropped_paths(m_app, { path.string() });
    }

    void swap_for_link_to_secret(const fs::path& path)
    {
        fs::remove(path);
        fs::create_symlink(m_room / "secret", path);
    }

    std::shared_ptr<vorn_lib::Allowed> m_allowed;
    fs::path m_room;
};

} // namespace

TEST_F(GrantsWithRealCore, ALinkSwappedInAfterADropIsNotGrantedByConfirmingAgain)
{
    fs::path notes = m_room / "notes.txt";
    drop(notes);
    vorn_lib::confirm_dropped_paths(*m_allowed, { notes.string() }, *m_app);
    // The first import after drop and confirm is accepted.
    ASSERT_TRUE(import_error(notes).is_null());

    swap_for_link_to_secret(notes);
    // After notes.txt becomes a link to secret, confirming the same text still answers ok, but the
    // Core refuses the import with -32003. Importing secret directly gets a different refusal.
    EXPECT_EQ(vorn_lib::confirm_dropped_paths(*m_allowed, { notes.string() }, *m_app), (json { { "ok", true } }));
    json refused = import_error(notes);
    EXPECT_EQ(refused["code"], -32003) << refused.dump();
    EXPECT_EQ(refused["message"], "这个文件在选择或拖入之后被换成了别的文件，请重新选择或拖入");
    EXPECT_EQ(import_error(m_room / "secret")["message"], "这个文件没有经过选择或拖入");
}

TEST_F(GrantsWithRealCore, PickingTheNameAgainGrantsTheFileItNowNames)
{
    fs::path notes = m_room / "notes.txt";
    vorn_lib::allow_and_register_paths({ notes.string() }, *m_app);
    EXPECT_TRUE(import_error(notes).is_null());

    // An editor that saves by writing a new file and renaming it over the old one.
    write_text(m_room / "notes.txt.new", "Notes, edited.\n");
    // Renaming a new file over the picked name makes the Core refuse it with -32003 until the name
    // is picked again.
    fs::rename(m_room / "notes.txt.new", notes);
    EXPECT_EQ(import_error(notes)["code"], -32003);
    vorn_lib::allow_and_register_paths({ notes.string() }, *m_app);
    EXPECT_TRUE(import_error(notes).is_null());
}

TEST_F(GrantsWithRealCore, APickedFileThatWasMovedOrDeletedIsReportedGone)
{
    fs::path moved = m_room / "moved.txt";
    fs::path deleted = m_room / "deleted.txt";
    write_text(moved, "Soon elsewhere.\n");
    write_text(deleted, "Soon gone.\n");
    vorn_lib::allow_and_register_paths({ moved.string(), deleted.string() }, *m_app);
    fs::rename(moved, m_dir / "moved.txt");
    fs::remove(deleted);
    // A moved file and a deleted one get the same -32001 code and message.
    for (const auto& path : { moved, deleted }) {
        json refused = import_error(path);
        EXPECT_EQ(refused["code"], -32001) << path;
        EXPECT_EQ(refused["message"], "这个文件已经不在原来的位置了，可能被移动或删除了") << path;
    }
}

#endif
