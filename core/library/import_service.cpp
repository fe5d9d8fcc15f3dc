#include "library/import_service.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "library/document_store.hpp"
#include "library/failure_text.hpp"
#include "library/http_fetch.hpp"
#include "library/readable_text.hpp"

namespace vorn_core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_max_file_bytes = 20 * 1024 * 1024;
constexpr const char* k_file_too_large = "文件太大了，超过 20 MB";

std::string lower_extension(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    for (char& character : extension)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return extension;
}

// Reads the whole of an open file, refusing one over the limit; a file that grows while it is read
// is noticed by reading one byte past the limit.
vorn::Result<std::string> read_file(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return vorn::make_error("文件打不开：" + file_failure_text(std::error_code(errno, std::generic_category())));
    if (static_cast<std::uint64_t>(info.st_size) > k_max_file_bytes)
        return vorn::make_error(k_file_too_large);
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    while (text.size() <= k_max_file_bytes) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return vorn::make_error("文件打不开：" + file_failure_text(std::error_code(errno, std::generic_category())));
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return vorn::make_error(k_file_too_large);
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
        return "暂时还不能导入这种文件" + (extension.empty() ? std::string() : "（" + extension + "）");
    }
    auto found = type_names.find(type);
    if (found != type_names.end())
        return "暂时还不能导入" + found->second;
    return "暂时还不能导入这种来源：" + type;
}

ImportService::ImportService(CoreContext& context)
    : m_context(context)
    , m_thread([this]() { loop(); })
{
}

ImportService::~ImportService()
{
    stop();
}

void ImportService::enqueue(ImportJob job)
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ImportService::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_jobs.clear();
    }
    m_cancel = true;
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ImportService::loop()
{
    for (;;) {
        ImportJob job;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this]() { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        run(job);
    }
}

void ImportService::progress(const ImportJob& job, const std::string& title, const std::string& label)
{
    m_context.events.emit("import.progress",
        { { "import_id", job.import_id }, { "title", title }, { "label", label }, { "origin", job.origin } });
}

void ImportService::run(const ImportJob& job)
{
    std::string type = job.source.value("type", "");
    std::string title = job.title_hint;
    auto finish_error = [&](const std::string& message) {
        m_context.events.emit("import.done",
            { { "import_id", job.import_id }, { "title", title }, { "origin", job.origin }, { "ok", false },
                { "error", message } });
    };

    NewDocument document;
    if (type == "text") {
        progress(job, title, "整理文本");
        std::string text = valid_utf8(job.source.value("text", ""));
        document = document_from(readable_from_plain_text(text), job.title_hint);
        document.source_type = "text";
    } else if (type == "url") {
        std::string url = job.source.value("url", "");
        if (title.empty())
            title = host_of(url);
        progress(job, title, "下载网页");
        HttpRequest request;
        request.url = url;
        request.headers = { "Accept: text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5" };
        auto response = http_get(request, m_cancel);
        if (!response)
            return finish_error("网页打不开：" + response.error());
        if (response->status >= 400)
            return finish_error("网页打不开：" + http_status_text(response->status));
        if (!readable_content_type(response->content_type))
            return finish_error("这个网址不是网页，暂时不能导入");
        progress(job, title, "提取正文");
        std::string body = to_utf8(response->body, declared_charset(response->content_type, response->body));
        body = valid_utf8(body);
        bool plain = response->content_type.rfind("text/plain", 0) == 0;
        document = document_from(plain ? readable_from_plain_text(body) : readable_from_html(body), job.title_hint);
        document.source_type = "url";
        document.source_url = url;
    } else if (type == "file" && unsupported_kind_error(type, job.source.value("path", "")).empty()) {
        std::string path = job.source.value("path", "");
        if (title.empty())
            title = fs::path(path).filename().string();
        progress(job, title, "读取文件");
        // The file read is the one opened and checked here, whatever the name leads to afterwards.
        auto file = m_context.host.open_granted_file(path);
        if (!file)
            return finish_error(file.error().message);
        auto text = read_file(file->get());
        if (!text)
            return finish_error(text.error());
        std::string content = valid_utf8(*text);
        std::string extension = lower_extension(path);
        ReadableText readable = extension == ".txt" ? readable_from_plain_text(content) : readable_from_markdown(content);
        if (readable.title.empty() && extension == ".txt" && job.title_hint.empty())
            readable.title = fs::path(path).stem().string();
        document = document_from(readable, job.title_hint);
        document.source_type = "file";
    } else {
        return finish_error(unsupported_kind_error(type, job.source.value("path", "")));
    }

    if (document.content.find_first_not_of(" \n\t") == std::string::npos)
        return finish_error("没有找到可以阅读的正文");
    document.origin = job.origin;
    document.shelve = job.shelve;
    title = document.title;
    progress(job, title, "放进书架");
    auto stored = m_context.queue.run([&]() { return store_document(m_context, document); });
    if (!stored)
        return finish_error(stored.error().message);

    json done = { { "import_id", job.import_id }, { "title", stored->title }, { "origin", job.origin }, { "ok", true },
        { "summary", stored->duplicate ? std::string("这篇已经在书架里") : "已放进书架：" + stored->title },
        { "action", { { "label", "开始阅读" }, { "route", "/read/" + stored->id } } },
        { "document_id", stored->id }, { "duplicate", stored->duplicate },
        { "level", stored->level.empty() ? json(nullptr) : json(stored->level) }, { "minutes", stored->minutes } };
    m_context.events.emit("import.done", done);
}

} // namespace vorn_core
