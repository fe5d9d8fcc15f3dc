/*
 * Exercises document import and the library list through a running Core: text, URL and file
 * sources, their progress and done events, the failure texts, path grants and list filters.
 * import_and_wait sends documents.import, takes the import_id from the immediate answer, then
 * reads until the matching import.done. Every event read along the way stays in the harness's list
 * for progress_labels to scan afterwards. URL tests are served by LocalHttpServer or by a
 * SilentServer that never replies. File tests register paths with system.registerPaths, import,
 * and change files on disk to see which changes a grant survives.
 */
#include <fstream>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include "core_harness.hpp"
#include "library/failure_text.hpp"
#include "local_http_server.hpp"

namespace core_test {
namespace {

namespace fs = std::filesystem;

// Returns the import.done data, or an empty object when none came, so later field checks fail
// instead of crashing. If the request was refused, import_id is empty and the wait looks for an
// event with an empty id.
json import_and_wait(CoreHarness& core, const json& params)
{
    json answer = core.call("documents.import", params);
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    std::string import_id = answer["result"].value("import_id", "");
    auto done = core.wait_event("import.done", [&](const json& data) { return data["import_id"] == import_id; });
    EXPECT_TRUE(done) << "no import.done for " << import_id;
    return done.value_or(json::object());
}

// Collects one import's progress labels in arrival order. It only sees events the harness has
// already read, so it belongs after the wait for import.done.
std::vector<std::string> progress_labels(const CoreHarness& core, const std::string& import_id)
{
    std::vector<std::string> labels;
    for (const auto& event : core.events())
        if (event["event"] == "import.progress" && event["data"]["import_id"] == import_id)
            labels.push_back(event["data"]["label"]);
    return labels;
}

// A title line and two paragraphs separated by blank lines; the first line becomes the document
// title.
const char* const k_passage = "The Quiet Harbour\n\nThe boats came home at dusk, one by one, and the harbour "
                              "grew quiet.\n\nFishermen mended their nets while the gulls argued over scraps.";

TEST(CoreDocuments, TextImportAnswersAtOnceThenReportsProgressAndDone)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    // call rather than result, so the answer can be checked on its own: the import_id arrives at
    // once while the work goes on.
    json answer = core.call("documents.import", { { "source", { { "type", "text" }, { "text", k_passage } } } });
    ASSERT_TRUE(answer["result"].contains("import_id"));
    std::string import_id = answer["result"]["import_id"];
    auto done = core.wait_event("import.done", [&](const json& data) { return data["import_id"] == import_id; });
    ASSERT_TRUE(done);
    auto labels = progress_labels(core, import_id);
    ASSERT_FALSE(labels.empty());
    // Progress opens with the same first label here as in the URL import below.
    EXPECT_EQ(labels.front(), "排队");
    EXPECT_EQ((*done)["ok"], true);
    EXPECT_EQ((*done)["origin"], "user");
    EXPECT_EQ((*done)["title"], "The Quiet Harbour");
    EXPECT_EQ((*done)["summary"], "已放进书架：The Quiet Harbour");
    EXPECT_EQ((*done)["duplicate"], false);
    // action.route sends the shell to the reader page of the new document.
    EXPECT_EQ((*done)["action"]["route"], "/read/" + (*done)["document_id"].get<std::string>());
    // Three short lines count as one minute of reading.
    EXPECT_EQ((*done)["minutes"], 1);
    EXPECT_TRUE((*done)["level"].is_string());
    // The document's data.changed comes before import.done.
    auto names = core.event_names();
    // The first position of each name is compared. If data.changed never arrived, find returns
    // end(), which is not below import.done's position, so the check fails.
    auto changed = std::find(names.begin(), names.end(), "data.changed");
    auto finished = std::find(names.begin(), names.end(), "import.done");
    EXPECT_LT(changed, finished);

    // The same text again succeeds as a duplicate: it reuses the first document's id, keeps the
    // origin it was given, and leaves one document in the list.
    json again = import_and_wait(core, { { "source", { { "type", "text" }, { "text", k_passage } } }, { "origin", "deeplink" } });
    EXPECT_EQ(again["ok"], true);
    EXPECT_EQ(again["duplicate"], true);
    EXPECT_EQ(again["summary"], "这篇已经在书架里");
    EXPECT_EQ(again["origin"], "deeplink");
    EXPECT_EQ(again["document_id"], (*done)["document_id"]);
    EXPECT_EQ(core.result("documents.list")["total"], 1);
}

TEST(CoreDocuments, UrlImportKeepsTheReadableParagraphsOnly)
{
    std::string article = R"(<!doctype html><html><head><title>Tides of Change</title>
<script>var secret = "tracking code";</script><style>p { color: red }</style></head>
<body><nav><a href="/">Home</a> <a href="/about">About us</a></nav>
<header><p>Site banner text</p></header>
<article><h1>Tides of Change</h1>
<p>The first paragraph explains how the tides shape the coastline over many centuries of slow work.</p>
<p>The second paragraph follows the fishermen who read the water &amp; the sky before every trip.</p>
<p>A third paragraph closes the story with the harbour lights coming on one after another.</p></article>
<footer><p>Copyright footer</p></footer></body></html>)";
    // /story serves the article, /moved redirects to it with a 301, and /image answers with a
    // non-HTML type. A path not listed, such as /gone, gets a 404.
    LocalHttpServer server({ { "/story", { 200, "text/html; charset=utf-8", article, "" } },
        { "/moved", { 301, "text/html", "", "/story" } }, { "/image", { 200, "image/png", "PNG", "" } } });
    TempDir directory;
    CoreHarness core({ directory / "app.db" });

    // Importing through the redirect stores the URL that was asked for as source_url, not the one
    // it led to.
    json done = import_and_wait(core, { { "source", { { "type", "url" }, { "url", server.url("/moved") } } } });
    ASSERT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["title"], "Tides of Change");
    json document = core.result("documents.get", { { "id", done["document_id"] } });
    std::string content = document["content"];
    EXPECT_NE(content.find("The first paragraph explains"), std::string::npos);
    // The &amp; entity is decoded in the stored text.
    EXPECT_NE(content.find("the water & the sky"), std::string::npos);
    // Script, style, nav, header and footer text is dropped; only the article's paragraphs remain.
    for (const char* unwanted : { "tracking code", "color: red", "About us", "Site banner", "Copyright footer" })
        EXPECT_EQ(content.find(unwanted), std::string::npos) << unwanted;
    EXPECT_EQ(document["source_url"], server.url("/moved"));
    auto labels = progress_labels(core, done["import_id"]);
    EXPECT_EQ(labels.front(), "排队");

    json missing = import_and_wait(core, { { "source", { { "type", "url" }, { "url", server.url("/gone") } } } });
    EXPECT_EQ(missing["ok"], false);
    EXPECT_EQ(missing["error"], "网页打不开：网页不存在（HTTP 404）");
    json image = import_and_wait(core, { { "source", { { "type", "url" }, { "url", server.url("/image") } } } });
    EXPECT_EQ(image["error"], "这个网址不是网页，暂时不能导入");
    // Nothing listens on loopback port 1, so the connection is refused and the connect-failure
    // text is shown.
    json refused = import_and_wait(core, { { "source", { { "type", "url" }, { "url", "http://127.0.0.1:1/" } } } });
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "网页打不开：网站拒绝了连接，稍后再试");
    // The library's own English text goes to the log.
    EXPECT_NE(core.standard_error().find("网络传输失败：Couldn't connect to server"), std::string::npos)
        << core.standard_error();

    // Schemes other than http and https, and text that is not a URL, are refused when the request
    // arrives with -32007. No import starts and no done event follows.
    for (const char* url : { "file:///etc/passwd", "ftp://example.com/a", "javascript:alert(1)", "not a url" }) {
        json answer = core.call("documents.import", { { "source", { { "type", "url" }, { "url", url } } } });
        EXPECT_EQ(answer["error"]["code"], -32007) << url;
        EXPECT_EQ(answer["error"]["message"], "只能导入 http 或 https 开头的网址") << url;
    }
}

TEST(FailureTexts, CommonFailuresHaveChineseTexts)
{
    // A code without its own wording, like the LDAP one, falls back to a general text that carries
    // the number.
    const std::pair<int, const char*> transfers[] = {
        { CURLE_COULDNT_RESOLVE_HOST, "找不到这个网站，检查网址和网络" },
        { CURLE_OPERATION_TIMEDOUT, "网站太久没有回应，稍后再试" },
        { CURLE_COULDNT_CONNECT, "网站拒绝了连接，稍后再试" },
        { CURLE_PEER_FAILED_VERIFICATION, "安全连接（TLS）建立不起来，网站的证书可能有问题" },
        { CURLE_FILESIZE_EXCEEDED, "内容太大了" },
        { CURLE_GOT_NOTHING, "连接中途断了，稍后再试" },
        { CURLE_LDAP_CANNOT_BIND, "网络出错了（错误码 38）" },
    };
    for (const auto& [code, text] : transfers)
        EXPECT_EQ(vorn_core::transfer_failure_text(code), text) << code;
    // Each text ends with the status. 404 and 410 share one wording, and a status with none of its
    // own, like 418, gets the general refusal.
    const std::pair<long, const char*> statuses[] = {
        { 404, "网页不存在（HTTP 404）" },
        { 410, "网页不存在（HTTP 410）" },
        { 403, "网站不让访问这个网页（HTTP 403）" },
        { 503, "网站出错了，稍后再试（HTTP 503）" },
        { 418, "网站拒绝了请求（HTTP 418）" },
    };
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(vorn_core::http_status_text(status), text) << status;
    // File errors map by their std::errc condition, so they can be checked with
    // std::make_error_code.
    const std::pair<std::errc, const char*> files[] = {
        { std::errc::no_such_file_or_directory, "文件不存在了" },
        { std::errc::permission_denied, "没有权限读这个文件" },
        { std::errc::is_a_directory, "这是文件夹，不是文件" },
    };
    for (const auto& [error, text] : files)
        EXPECT_EQ(vorn_core::file_failure_text(std::make_error_code(error)), text);
}

TEST(CoreDocuments, FileImportNeedsARegisteredPath)
{
    TempDir directory;
    fs::create_directories(directory / "picked");
    fs::create_directories(directory / "elsewhere");
    std::ofstream(directory / "picked" / "notes.md") << "# Field Notes\n\nSome *bold* words and a [link](http://x.y).\n\n- one item\n";
    std::ofstream(directory / "picked" / "plain.txt") << "Line one of a plain file.\n\nSecond paragraph.";
    // Only the name marks book.pdf as PDF. It registers like any file, and the import then ends
    // with the PDF text.
    std::ofstream(directory / "picked" / "book.pdf") << "%PDF-1.4";
    std::ofstream(directory / "elsewhere" / "private.txt") << "not for the Core";
    // link.txt first points at plain.txt inside the picked folder and is re-pointed later.
    fs::create_symlink(directory / "picked" / "plain.txt", directory / "picked" / "link.txt");
    CoreHarness core({ directory / "app.db" });

    // Before registration the import is refused when the request arrives, with -32003.
    json refused = core.call("documents.import", { { "source", { { "type", "file" }, { "path", (directory / "picked" / "notes.md").string() } } } });
    EXPECT_EQ(refused["error"]["code"], -32003);
    EXPECT_EQ(refused["error"]["message"], "这个文件没有经过选择或拖入");

    // The link is registered under its own path, like the three plain files.
    EXPECT_EQ(core.result("system.registerPaths",
                  { { "paths", { (directory / "picked" / "notes.md").string(), (directory / "picked" / "plain.txt").string(),
                                   (directory / "picked" / "book.pdf").string(), (directory / "picked" / "link.txt").string() } } }),
        (json { { "ok", true } }));

    json markdown = import_and_wait(core, { { "source", { { "type", "file" }, { "path", (directory / "picked" / "notes.md").string() } } } });
    ASSERT_EQ(markdown["ok"], true) << markdown.dump();
    EXPECT_EQ(markdown["title"], "Field Notes");
    std::string content = core.result("documents.get", { { "id", markdown["document_id"] } })["content"];
    // Markdown is flattened. The heading becomes the title, emphasis and link markup are reduced
    // to their text, and the list marker is removed.
    EXPECT_EQ(content, "Some bold words and a link.\n\none item");

    json text = import_and_wait(core, { { "source", { { "type", "file" }, { "path", (directory / "picked" / "plain.txt").string() } } } });
    EXPECT_EQ(text["ok"], true);
    // A plain file with no heading takes its file name, without the extension, as its title.
    EXPECT_EQ(text["title"], "plain");

    json pdf = import_and_wait(core, { { "source", { { "type", "file" }, { "path", (directory / "picked" / "book.pdf").string() } } } });
    EXPECT_EQ(pdf["ok"], false);
    EXPECT_EQ(pdf["error"], "暂时还不能导入 PDF 文件");
    // An epub source needs no path to be refused. The refusal comes in the done event, not as an
    // error answer.
    json epub = import_and_wait(core, { { "source", { { "type", "epub" } } } });
    EXPECT_EQ(epub["error"], "暂时还不能导入 EPUB 电子书");

    // A link re-pointed after it was registered does not carry the grant to its new target.
    fs::remove(directory / "picked" / "link.txt");
    // The path string matches the one registered, so the refusal can only come from checking what
    // the link now reaches.
    fs::create_symlink(directory / "elsewhere" / "private.txt", directory / "picked" / "link.txt");
    json linked = core.call("documents.import", { { "source", { { "type", "file" }, { "path", (directory / "picked" / "link.txt").string() } } } });
    EXPECT_EQ(linked["error"]["code"], -32003);
    EXPECT_EQ(linked["error"]["message"], "这个文件在选择或拖入之后被换成了别的文件，请重新选择或拖入");
}

TEST(CoreDocuments, AGrantHoldsForTheFileThatWasRegisteredNotForItsName)
{
    TempDir directory;
    std::ofstream(directory / "private.txt") << "not for the Core";
    // Each case gets its own file name and a change made after registration. The expected answer
    // is a result when code is 0, otherwise an error with that code and message.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        int code; // 0: the import is accepted
        const char* message;
    };
    const char* const gone = "这个文件已经不在原来的位置了，可能被移动或删除了";
    const char* const replaced = "这个文件在选择或拖入之后被换成了别的文件，请重新选择或拖入";
    // Editing in place keeps the grant. Deleting or moving the file gives -32001, and putting
    // another file, link or folder at the same path gives -32003.
    const Case cases[] = {
        { "edited.txt", [](const fs::path& path) { std::ofstream(path, std::ios::app) << "\nMore words."; }, 0, "" },
        { "deleted.txt", [](const fs::path& path) { fs::remove(path); }, -32001, gone },
        { "moved.txt", [&](const fs::path& path) { fs::rename(path, directory / "elsewhere.txt"); }, -32001, gone },
        { "linked.txt",
            [&](const fs::path& path) {
                // create_symlink fails when the path exists, so the registered file is removed
                // first.
                fs::remove(path);
                fs::create_symlink(directory / "private.txt", path);
            },
            -32003, replaced },
        { "renamed-over.txt",
            [&](const fs::path& path) {
                // A copy renamed onto the name puts another file there in one step, so the path
                // never goes missing and only the replaced check can catch it.
                fs::copy_file(directory / "private.txt", directory / "copy.txt");
                fs::rename(directory / "copy.txt", path);
            },
            -32003, replaced },
        { "folder.txt",
            [&](const fs::path& path) {
                // The folder is made first and the file removed, because renaming a directory onto
                // a regular file fails.
                fs::create_directory(directory / "folder");
                fs::remove(path);
                fs::rename(directory / "folder", path);
            },
            -32003, replaced },
    };
    // One Core serves all cases. Each case registers its own file, so earlier grants stay but
    // cover other names.
    CoreHarness core({ directory / "app.db" });
    for (const auto& c : cases) {
        fs::path path = directory / c.name;
        std::ofstream(path) << "Words the learner chose.";
        // Each file is registered while it still holds what the learner chose.
        core.result("system.registerPaths", { { "paths", { path.string() } } });
        c.change(path);
        json answer = core.call("documents.import", { { "source", { { "type", "file" }, { "path", path.string() } } } });
        // Only the answer to the request is checked; the accepted import runs on in the
        // background.
        if (c.code == 0) {
            EXPECT_TRUE(answer.contains("result")) << c.name << answer.dump();
            continue;
        }
        EXPECT_EQ(answer["error"]["code"], c.code) << c.name << answer.dump();
        EXPECT_EQ(answer["error"]["message"], c.message) << c.name;
    }
}

// A socket that accepts connections into its backlog and never answers: a URL import to it holds the
// one import slot until the socket is closed.
class SilentServer {
public:
    // Binding with port 0 lets the kernel pick a free loopback port, which getsockname then reads
    // back.
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        // With a backlog, connections complete without accept, so a client that connects then
        // waits for a reply that never comes.
        EXPECT_EQ(::listen(m_fd, 4), 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(); }
    // The test relies on closing the listening socket to end the pending connection and free the
    // import slot. m_fd is reset to -1, so a later call, or the destructor, closes nothing more.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(CoreDocuments, TheImportChecksTheFileItOpensWhenItReadsNotOnlyWhenItWasAsked)
{
    TempDir directory;
    fs::path notes = directory / "notes.txt";
    std::ofstream(notes) << "Notes the learner picked.";
    std::ofstream(directory / "private.txt") << "Private words nobody chose.";
    CoreHarness core({ directory / "app.db" });
    core.result("system.registerPaths", { { "paths", { notes.string() } } });

    SilentServer server;
    // The URL import to the silent server holds the one import slot, so the file import below is
    // accepted but waits in the queue.
    core.result("documents.import", { { "source", { { "type", "url" }, { "url", server.url() } } } });
    // The check made when the request arrives passes, because notes.txt is still the registered
    // file at this point.
    json accepted = core.call("documents.import", { { "source", { { "type", "file" }, { "path", notes.string() } } } });
    ASSERT_TRUE(accepted.contains("result")) << accepted.dump();
    std::string import_id = accepted["result"]["import_id"];
    // While the file import waits, notes.txt is swapped for a link to a file that was never
    // registered.
    fs::remove(notes);
    fs::create_symlink(directory / "private.txt", notes);
    // Closing the server lets the URL import end and the queued file import run, and the file
    // import must then notice the swap when it opens the file.
    server.close();

    auto done = core.wait_event("import.done", [&](const json& data) { return data["import_id"] == import_id; }, 60s);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["ok"], false);
    EXPECT_EQ((*done)["error"], "这个文件在选择或拖入之后被换成了别的文件，请重新选择或拖入");
    // Neither import added a document, so the library is still empty.
    EXPECT_EQ(core.result("documents.list", json::object())["total"], 0);
}

TEST(CoreDocuments, ListFiltersSortsAndPages)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    std::vector<std::string> ids;
    for (int index = 0; index < 3; ++index) {
        json done = import_and_wait(core,
            { { "source", { { "type", "text" }, { "text", "Story number " + std::to_string(index) + " about the sea." } } } });
        ids.push_back(done["document_id"]);
    }
    // read_ms feeds the minutes series checked at the end of the test.
    core.result("documents.progress", { { "id", ids[0] }, { "progress", 0.4 }, { "read_ms", 90000 } });
    // The pause keeps ids[0]'s opened time clearly before those of ids[2] and ids[1], so the
    // opened sort has a strict order.
    std::this_thread::sleep_for(5ms);
    core.result("documents.progress", { { "id", ids[2] }, { "progress", 0.1 } });
    // Progress 1.0 marks ids[1] done, leaving two documents in reading status.
    core.result("documents.progress", { { "id", ids[1] }, { "progress", 1.0 } });

    // Newest opened first with one item per page gives ids[2] and then ids[0]. The first page's
    // cursor is "1", and the last page has no cursor.
    json reading = core.result("documents.list", { { "sort", "opened" }, { "status", "reading" }, { "limit", 1 } });
    EXPECT_EQ(reading["total"], 2);
    ASSERT_EQ(reading["items"].size(), 1u);
    EXPECT_EQ(reading["items"][0]["id"], ids[2]);
    EXPECT_EQ(reading["items"][0]["progress"], 0.1);
    EXPECT_EQ(reading["cursor"], "1");
    json next = core.result("documents.list", { { "sort", "opened" }, { "status", "reading" }, { "cursor", reading["cursor"] } });
    EXPECT_EQ(next["items"][0]["id"], ids[0]);
    EXPECT_FALSE(next.contains("cursor"));

    EXPECT_EQ(core.result("documents.list", { { "status", "done" } })["items"][0]["id"], ids[1]);
    // Every document got a progress call, so none is still unread.
    EXPECT_EQ(core.result("documents.list", { { "status", "unread" } })["total"], 0);
    EXPECT_EQ(core.result("documents.list", { { "q", "number 1" } })["total"], 1);
    // A % is matched as a plain character, not a wildcard that would match all three, so it finds
    // nothing.
    EXPECT_EQ(core.result("documents.list", { { "q", "%" } })["total"], 0);
    json added = core.result("documents.list", { { "sort", "added" } });
    // Sorted by when they were added, the last import comes first.
    EXPECT_EQ(added["items"][0]["id"], ids[2]);
    // Today's minutes, with the reading time from the progress calls above, come to 2.
    EXPECT_EQ(core.result("stats.series", { { "metrics", { "minutes" } }, { "days", 1 } })["series"]["minutes"], json::array({ 2 }));
}

TEST(CoreDocuments, ImportsRunOneAtATimeInOrder)
{
    TempDir directory;
    CoreHarness core({ directory / "app.db" });
    std::vector<std::string> ids;
    // Four imports are queued without waiting for any of them to finish.
    for (int index = 0; index < 4; ++index)
        ids.push_back(core.result("documents.import",
            { { "source", { { "type", "text" }, { "text", "Queued text " + std::to_string(index) } } } })["import_id"]);
    // Waiting for the last id is enough when imports finish in order. The done events collected so
    // far must then list the ids in the order they were handed out.
    ASSERT_TRUE(core.wait_event("import.done", [&](const json& data) { return data["import_id"] == ids.back(); }));
    std::vector<std::string> finished;
    for (const auto& event : core.events())
        if (event["event"] == "import.done")
            finished.push_back(event["data"]["import_id"]);
    EXPECT_EQ(finished, ids);
}

} // namespace
} // namespace core_test
