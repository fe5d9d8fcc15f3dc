/*
 * Fetches one web page with libcurl. is_web_url parses the text with curl's URL API and accepts
 * only an http or https scheme with a non-empty host. http_get checks that first, then builds an
 * easy handle whose write callback collects the body into a Transfer and whose progress callback
 * polls the cancel flag. The Transfer lives on http_get's stack and both callbacks reach it
 * through the user-data pointer, so it must outlive curl_easy_perform. Failures come back as
 * Chinese error texts.
 */
#include "library/http_fetch.hpp"

#include <memory>

#include <curl/curl.h>

#include "library/failure_text.hpp"

namespace vorn_core {

namespace {

// State shared by both callbacks during one transfer. cancel must point at the caller's flag
// before the transfer starts, because on_progress reads it without checking for null.
struct Transfer {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
    const std::atomic<bool>* cancel = nullptr;
};

// Appends each chunk unless it would take the body past max_bytes. Returning 0, fewer bytes than
// were given, makes curl stop with a write error, and too_large lets http_get report that as too
// large. Example: with 10485760 bytes allowed and 10400000 held, a 100000-byte chunk is refused
// whole.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->max_bytes) {
        transfer->too_large = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which http_get reports as
// cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->cancel->load() ? 1 : 0;
}

// Deleters that free each curl object on every return path below.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

} // namespace

bool is_web_url(const std::string& text)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    // The scheme is copied before it is freed, and both parts are freed whatever the result, since
    // either call may have succeeded alone.
    bool ok = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    std::string scheme_text = scheme ? scheme : "";
    curl_free(scheme);
    curl_free(host);
    return ok && (scheme_text == "http" || scheme_text == "https");
}

vorn::Result<HttpResponse> http_get(const HttpRequest& request, const std::atomic<bool>& cancel)
{
    if (!is_web_url(request.url))
        return vorn::make_error("只能打开 http 或 https 开头的网址");
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        return vorn::make_error("网络组件初始化失败");
    std::unique_ptr<curl_slist, ListDeleter> headers;
    // Each append returns the head of the grown list, which the unique_ptr then owns.
    for (const auto& header : request.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));

    Transfer transfer;
    transfer.max_bytes = request.max_bytes;
    transfer.cancel = &cancel;
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Restricting redirect protocols as well keeps a redirect from leaving http or https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty string has curl offer every encoding it supports and decode the body, so on_data
    // counts decoded bytes against max_bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    // Lets curl refuse early when the server announces a larger size; on_data still catches bodies
    // whose size is not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(curl);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return vorn::make_error("内容太大了，超过 " + std::to_string(request.max_bytes / (1024 * 1024)) + " MB");
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return vorn::make_error("已取消");
    if (code != CURLE_OK)
        return vorn::make_error(transfer_failure_text(code));

    HttpResponse response;
    // Reached on any completed response, including 4xx and 5xx; the caller judges the status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* content_type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    response.content_type = content_type ? content_type : "";
    char* final_url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url);
    response.final_url = final_url ? final_url : request.url;
    response.body = std::move(transfer.body);
    return response;
}

} // namespace vorn_core
