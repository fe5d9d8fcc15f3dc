/*
 * Runs imports one after another, each on a worker thread of its own and within a time budget.
 * enqueue adds jobs under m_lock. The service thread in loop takes them in order, starts an
 * Attempt and waits up to m_budget for it, abandoning it when it overruns. Each Attempt has a
 * claim flag: the worker (on failure, or inside the commit transaction), the budget timer and stop
 * race for it, and only a caller that has won the claim emits import.done, so each import reports
 * its end at most once. reap_finished joins the threads of finished attempts; stop cancels the
 * rest, waits up to a grace period and detaches any left over.
 */
#include "library/import_service.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "library/document_store.hpp"
#include "library/failure_text.hpp"
#include "library/http_fetch.hpp"
#include "library/readable_text.hpp"

namespace vorn_core {

namespace fs = std::filesystem;

namespace {

// The byte cap on an imported file, used both by the fstat check and by the read loop; the error
// text names the same 20 MB.
constexpr std::size_t k_max_file_bytes = 20 * 1024 * 1024;
constexpr const char* k_file_too_large = "文件太大了，超过 20 MB";

// The extension with its dot, in ASCII lower case, matching the keys of the lookup tables below:
// "Notes.MD" gives ".md", and a name without a dot gives an empty string.
std::string lower_extension(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    for (char& character : extension)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return extension;
}

// Reads the whole of an open file, refusing one over the limit; a file that grows while it is read
// is noticed by reading one byte past the limit.
vorn::Result<std::string> read_file(int fd, const std::atomic<bool>& cancel)
{
    // fstat gives a first refusal without reading anything. The reported size only sizes the
    // reservation, because the loop does not rely on it.
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return vorn::make_error("文件打不开：" + file_failure_text(std::error_code(errno, std::generic_category())));
    if (static_cast<std::uint64_t>(info.st_size) > k_max_file_bytes)
        return vorn::make_error(k_file_too_large);
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    // The loop keeps reading while no more than the limit has been read, and checks cancel between
    // reads. Example: a file of exactly 20 MB reads up to the limit, the next read returns 0, and
    // the text is returned; one more byte ends the loop with the size error.
    while (text.size() <= k_max_file_bytes && !cancel) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of failing the import.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return vorn::make_error("文件打不开：" + file_failure_text(std::error_code(errno, std::generic_category())));
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Reached only when cancelled or past the limit.
    return vorn::make_error(cancel ? "导入已经停下" : k_file_too_large);
}

std::string host_of(const std::string& url)
{
    std::size_t start = url.find("://");
    if (start == std::string::npos)
        return url;
    start += 3;
    std::size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Keeps only the media type before any parameters and compares it case-insensitively; a missing
// type counts as readable, and "Text/HTML; charset=utf-8" passes.
bool readable_content_type(const std::string& content_type)
{
    std::string type = content_type.substr(0, content_type.find(';'));
    for (char& character : type)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return type.empty() || type == "text/html" || type == "application/xhtml+xml" || type == "text/plain"
        || type == "text/markdown";
}

} // namespace

std::string unsupported_kind_error(const std::string& type, const std::string& path)
{
    static const std::map<std::string, std::string> names {
        { ".pdf", " PDF 文件" }, { ".epub", " EPUB 电子书" }, { ".docx", " Word 文档" }, { ".doc", " Word 文档" },
        { ".png", "图片" }, { ".jpg", "图片" }, { ".jpeg", "图片" }, { ".gif", "图片" }, { ".webp", "图片" },
        { ".bmp", "图片" }, { ".tif", "图片" }, { ".tiff", "图片" }, { ".heic", "图片" }, { ".mp3", "音频" },
        { ".m4a", "音频" }, { ".wav", "音频" }, { ".ogg", "音频" }, { ".flac", "音频" }, { ".aac", "音频" },
        { ".mp4", "视频" }, { ".srt", "字幕文件" }, { ".vtt", "字幕文件" },
    };
    static const std::map<std::string, std::string> type_names {
        { "pdf", " PDF 文件" }, { "epub", " EPUB 电子书" }, { "docx", " Word 文档" }, { "image", "图片" },
        { "images", "图片" }, { "audio", "音频" }, { "podcast", "播客" }, { "feed", "订阅文章" },
    };
    if (type == "text" || type == "url")
        return {};
    if (type == "file") {
        std::string extension = lower_extension(path);
        if (extension == ".txt" || extension == ".md" || extension == ".markdown")
            return {};
        auto found = names.find(extension);
        if (found != names.end())
            return "暂时还不能导入" + found->second;
        return "暂时还不能导入这种文件" + (extension.empty() ? std::string() : "（" + echoed_text(extension) + "）");
    }
    auto found = type_names.find(type);
    if (found != type_names.end())
        return "暂时还不能导入" + found->second;
    return "暂时还不能导入这种来源：" + echoed_text(type);
}

// A variable that is unset, non-numeric or not positive falls back to 60000 ms; atoll gives 0 for
// text it cannot read as a number.
std::chrono::milliseconds import_budget()
{
    const char* value = std::getenv("VORN_CORE_IMPORT_BUDGET_MS");
    long long milliseconds = value ? std::atoll(value) : 0;
    return std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 60000);
}

// One import at work. Whoever claims it first reports its end: the import itself (its failure, or its
// commit, claimed inside the transaction) or the service (the budget spent, or the Core stopping).
struct ImportService::Attempt {
    explicit Attempt(ImportJob job)
        : job(std::move(job))
    {
    }

    // exchange lets exactly one caller see the flag still false, so only the first claimer gets
    // true and every later claim returns false.
    bool claim() { return !claimed.exchange(true); }

    ImportJob job;
    // Set only after a claim, by the budget timer or by stop. The worker checks it between steps,
    // and the download and file read are given it as well.
    std::atomic<bool> cancel { false };
    std::atomic<bool> claimed { false };
    bool finished = false; // under the service's lock
    // Joined by reap_finished once finished, or detached by stop.
    std::thread thread;
};

// The service thread starts in the initializer list, so every member loop uses must be declared
// before m_thread, as it is.
ImportService::ImportService(CoreContext& context, std::chrono::milliseconds budget)
    : m_context(context)
    , m_budget(budget)
    , m_thread([this]() { loop(); })
{
}

// Waits without a bound for every attempt to end, so destruction blocks until running imports
// return.
ImportService::~ImportService()
{
    stop(std::chrono::milliseconds::max());
}

// Jobs that arrive after stop are dropped silently; notifying after the lock is released lets the
// woken loop take the lock at once.
void ImportService::enqueue(ImportJob job)
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

// Under the lock: later jobs are refused, waiting ones dropped, and running attempts claimed and
// then cancelled, so neither they nor the timer emit import.done. The service thread is joined
// before the wait, so no new attempt can join m_attempts.
bool ImportService::stop(std::chrono::milliseconds grace)
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_jobs.clear();
        for (auto& attempt : m_attempts) {
            attempt->claim();
            attempt->cancel = true;
        }
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();

    std::unique_lock guard(m_lock);
    auto all_finished = [this]() {
        return std::all_of(m_attempts.begin(), m_attempts.end(), [](const auto& attempt) { return attempt->finished; });
    };
    // An unbounded grace uses a plain wait, because a deadline of now plus max() cannot be
    // represented; wait_for returns whether every attempt finished in time.
    bool ended = grace == std::chrono::milliseconds::max() ? (m_wake.wait(guard, all_finished), true)
                                                            : m_wake.wait_for(guard, grace, all_finished);
    // Finished threads are joined and the rest detached. Each detached thread's lambda holds its
    // own shared_ptr, so its Attempt stays alive after m_attempts is cleared.
    reap_finished(guard);
    for (auto& attempt : m_attempts)
        attempt->thread.detach();
    m_attempts.clear();
    return ended;
}

// Joins the threads of finished attempts; their joins are short, as only the return is left.
void ImportService::reap_finished(std::unique_lock<std::mutex>& guard)
{
    // Finished attempts are spliced out, which moves nodes without invalidating the other
    // iterators; next is taken first because splice moves the current node. The joins run with
    // m_lock released, so others can take it meanwhile.
    std::list<std::shared_ptr<Attempt>> done;
    for (auto attempt = m_attempts.begin(); attempt != m_attempts.end();) {
        auto next = std::next(attempt);
        if ((*attempt)->finished)
            done.splice(done.end(), m_attempts, attempt);
        attempt = next;
    }
    guard.unlock();
    for (auto& attempt : done)
        attempt->thread.join();
    guard.lock();
}

void ImportService::loop()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        // A job starts only while at most k_max_abandoned attempts are unfinished. With the limit
        // of 2, the next job still starts while two abandoned imports run, but once a third is
        // abandoned the queue waits until one of them ends.
        m_wake.wait(guard, [this]() {
            auto running = std::count_if(
                m_attempts.begin(), m_attempts.end(), [](const auto& attempt) { return !attempt->finished; });
            return m_stopping || (!m_jobs.empty() && static_cast<std::size_t>(running) <= k_max_abandoned);
        });
        if (m_stopping)
            return;
        // The job leaves the queue before its thread exists, so stop can no longer drop it; if the
        // thread cannot be made, the job is reported as failed instead.
        auto attempt = std::make_shared<Attempt>(std::move(m_jobs.front()));
        m_jobs.pop_front();
        try {
            // The lambda holds its own shared_ptr to the Attempt. finished is set under m_lock
            // because the wait predicates read it under that lock.
            attempt->thread = std::thread([this, attempt]() {
                run(*attempt);
                {
                    std::lock_guard finished_guard(m_lock);
                    attempt->finished = true;
                }
                m_wake.notify_all();
            });
        } catch (const std::system_error&) {
            guard.unlock();
            attempt->claim();
            finish(*attempt, { { "ok", false }, { "error", "系统忙不过来，这次没能开始导入，请稍后再试" } });
            guard.lock();
            continue;
        }
        m_attempts.push_back(attempt);

        // Waits the budget for this attempt. If the budget runs out and the loop wins the claim,
        // the attempt is cancelled and reported as timed out, and the loop moves on without
        // waiting for its thread.
        bool ended = m_wake.wait_for(guard, m_budget, [&]() { return m_stopping || attempt->finished; });
        if (!ended && attempt->claim()) {
            attempt->cancel = true;
            // Seconds rounded up for the message: a budget of 1500 ms reads as 2 seconds.
            long long seconds = (m_budget.count() + 999) / 1000;
            guard.unlock();
            finish(*attempt,
                { { "ok", false },
                    { "error", "导入超过 " + std::to_string(seconds) + " 秒还没有完成，已经停下：这篇内容可能太大或太复杂" } });
            guard.lock();
        } else if (!ended) {
            // The import claimed its end first: it is committing, which is short; its end comes first.
            m_wake.wait(guard, [&]() { return m_stopping || attempt->finished; });
        }
        // Joins any finished threads before the next wait, abandoned ones included.
        reap_finished(guard);
    }
}

// Once cancelled, an attempt sends no further progress, so an import already reported as stopped
// does not keep announcing steps.
void ImportService::progress(const Attempt& attempt, const std::string& title, const std::string& label)
{
    if (attempt.cancel)
        return;
    const ImportJob& job = attempt.job;
    m_context.events.emit("import.progress",
        { { "import_id", job.import_id }, { "title", title }, { "label", label }, { "origin", job.origin } });
}

// Emits `import.done` with the members given; the caller has claimed the attempt.
void ImportService::finish(Attempt& attempt, const json& done)
{
    // title_hint fills the title only when the members given carry none; update then lays the
    // given members over these.
    json data = { { "import_id", attempt.job.import_id }, { "origin", attempt.job.origin } };
    if (!done.contains("title"))
        data["title"] = attempt.job.title_hint;
    data.update(done);
    m_context.events.emit("import.done", data);
}

void ImportService::run(Attempt& attempt)
{
    const ImportJob& job = attempt.job;
    const std::atomic<bool>& cancel = attempt.cancel;
    std::string type = job.source.value("type", "");
    std::string title = job.title_hint;
    // Emits the failure only when this thread wins the claim; if the timer or stop claimed first,
    // nothing is emitted.
    auto finish_error = [&](const std::string& message) {
        if (attempt.claim())
            finish(attempt, { { "title", title }, { "ok", false }, { "error", message } });
    };

    NewDocument document;
    if (type == "text") {
        progress(attempt, title, "整理文本");
        std::string text = valid_utf8(job.source.value("text", ""));
        // After each long step a cancelled attempt returns silently, because whoever cancelled it
        // had already claimed its end.
        if (cancel)
            return;
        document = document_from(readable_from_plain_text(text), job.title_hint);
        document.source_type = "text";
    } else if (type == "url") {
        std::string url = job.source.value("url", "");
        if (title.empty())
            title = host_of(url);
        progress(attempt, title, "下载网页");
        HttpRequest request;
        request.url = url;
        request.headers = { "Accept: text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5" };
        auto response = http_get(request, cancel);
        if (cancel)
            return;
        if (!response)
            return finish_error("网页打不开：" + response.error());
        // http_get treats any completed response as success, so statuses from 400 up become errors
        // here.
        if (response->status >= 400)
            return finish_error("网页打不开：" + http_status_text(response->status));
        if (!readable_content_type(response->content_type))
            return finish_error("这个网址不是网页，暂时不能导入");
        progress(attempt, title, "提取正文");
        // The body is converted from the charset named by the header or the start of the page,
        // then cleaned of invalid UTF-8 the conversion left behind.
        std::string body = to_utf8(response->body, declared_charset(response->content_type, response->body));
        body = valid_utf8(body);
        if (cancel)
            return;
        // Only a content type starting with text/plain, in that case, is read as plain text; an
        // empty type or any other readable type goes through the HTML reader.
        bool plain = response->content_type.rfind("text/plain", 0) == 0;
        document = document_from(plain ? readable_from_plain_text(body) : readable_from_html(body), job.title_hint);
        document.source_type = "url";
        document.source_url = url;
    } else if (type == "file" && unsupported_kind_error(type, job.source.value("path", "")).empty()) {
        std::string path = job.source.value("path", "");
        if (title.empty())
            title = fs::path(path).filename().string();
        progress(attempt, title, "读取文件");
        // The file read is the one opened and checked here, whatever the name leads to afterwards.
        auto file = m_context.host.open_granted_file(path);
        if (!file)
            return finish_error(file.error().message);
        auto text = read_file(file->get(), cancel);
        if (cancel)
            return;
        if (!text)
            return finish_error(text.error());
        std::string content = valid_utf8(*text);
        if (cancel)
            return;
        std::string extension = lower_extension(path);
        // .txt is read as plain text; .md and .markdown are read as Markdown.
        ReadableText readable = extension == ".txt" ? readable_from_plain_text(content) : readable_from_markdown(content);
        // Plain text yields no title, so the file name without its extension becomes the title
        // unless the caller gave a hint.
        if (readable.title.empty() && extension == ".txt" && job.title_hint.empty())
            readable.title = fs::path(path).stem().string();
        document = document_from(readable, job.title_hint);
        document.source_type = "file";
    } else {
        return finish_error(unsupported_kind_error(type, job.source.value("path", "")));
    }
    if (cancel)
        return;

    // Content made only of spaces, newlines and tabs counts as empty.
    if (document.content.find_first_not_of(" \n\t") == std::string::npos)
        return finish_error("没有找到可以阅读的正文");
    document.origin = job.origin;
    document.shelve = job.shelve;
    title = document.title;
    progress(attempt, title, "放进书架");
    // The claim is the last step before COMMIT: an import abandoned meanwhile rolls back and stores nothing.
    Database& database = m_context.database;
    const CoreError abandoned { "cancelled", "导入已经停下", nullptr };
    bool claimed = false;
    // Storing runs on the database queue inside a transaction. cancel is checked before storing
    // and the claim is taken after it, so an attempt abandoned at any point before the claim rolls
    // back.
    auto stored = m_context.queue.run([&]() {
        return database.transaction([&]() -> CoreResult<StoredDocument> {
            if (cancel)
                return tl::unexpected(abandoned);
            auto stored = CORE_TRY(store_document(m_context, document));
            if (!attempt.claim())
                return tl::unexpected(abandoned);
            claimed = true;
            return stored;
        });
    });
    if (!stored) {
        // An attempt abandoned before its claim was already reported by whoever claimed it, or is
        // being stopped, so it emits nothing.
        if (stored.error().code == abandoned.code)
            return;
        // A failed COMMIT comes after the claim.
        if (claimed || attempt.claim())
            finish(attempt, { { "title", title }, { "ok", false }, { "error", stored.error().message } });
        return;
    }

    // On success, duplicate tells a document already on the shelf apart from a new one, and an
    // empty level is sent as null.
    finish(attempt,
        { { "title", stored->title }, { "ok", true },
            { "summary", stored->duplicate ? std::string("这篇已经在书架里") : "已放进书架：" + stored->title },
            { "action", { { "label", "开始阅读" }, { "route", "/read/" + stored->id } } },
            { "document_id", stored->id }, { "duplicate", stored->duplicate },
            { "level", stored->level.empty() ? json(nullptr) : json(stored->level) }, { "minutes", stored->minutes } });
}

} // namespace vorn_core
