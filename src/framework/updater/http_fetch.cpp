/*
 * Fetches update files over HTTP with libcurl, streaming body chunks to a caller's writer and an
 * optional progress sink. update_url_allowed admits https, and plain http only for a loopback
 * host. http_get_to sets up one easy handle and a Transfer record shared by the write and progress
 * callbacks. These stop the transfer on a non-2xx status, the size limit, a writer error or a slow
 * body, and note why. After curl returns, those notes become one error message in a fixed order;
 * http_get wraps all this to collect the body in a string.
 */
#include "framework/updater/http_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>

namespace framework::updater {
namespace {

    // One deleter type serves four libcurl types, so each unique_ptr frees with the matching
    // libcurl call.
    struct CurlDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
        void operator()(char* text) const { curl_free(text); }
    };
    using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
    using CurlListPtr = std::unique_ptr<curl_slist, CurlDeleter>;
    using CurlUrlPtr = std::unique_ptr<CURLU, CurlDeleter>;
    using CurlTextPtr = std::unique_ptr<char, CurlDeleter>;

    // curl_global_init must run before any handle exists; call_once runs it once however many
    // threads arrive.
    void ensure_curl_initialised()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    std::string lowercase(std::string_view text)
    {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return out;
    }

    bool is_loopback_host(std::string host)
    {
        host = lowercase(host);
        if (host == "localhost" || host == "[::1]" || host == "::1")
            return true;
        in_addr address {};
        return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
    }

    // Lives on http_get_to's stack for the length of curl_easy_perform and reaches both callbacks
    // through their user pointers.
    struct Transfer {
        CURL* handle = nullptr;
        const ChunkSink* on_chunk = nullptr;
        const BodyWriter* write = nullptr;
        uint64_t max_bytes = 0;
        uint64_t received = 0;
        long refused_status = 0;
        bool too_large = false;
        std::optional<std::string> write_error;
        // Stall kind: the moment by which the whole body must have arrived, once its size is known.
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        std::chrono::seconds slack { 0 };
        uint64_t min_bytes_per_second = 1;
        bool too_slow = false;
    };

    std::optional<uint64_t> declared_length(CURL* handle)
    {
        curl_off_t declared = -1;
        // curl reports -1 when no length was declared.
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared >= 0)
            return uint64_t(declared);
        return std::nullopt;
    }

    // Ends a body that takes longer than its size allows at the lowest accepted rate.
    int watch_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        auto total = declared_length(transfer.handle);
        // Without a declared length, max_bytes serves as the size. With neither, this callback
        // sets no limit.
        if (!total && transfer.max_bytes)
            total = transfer.max_bytes;
        if (!total)
            return 0;
        // Example: a timeout of 30 s gives a slack of 60 s. A body of 10,000,000 bytes at a
        // minimum of 10,000 bytes/s gets 1,000 + 60 = 1,060 s.
        auto allowed = transfer.slack + std::chrono::seconds(*total / transfer.min_bytes_per_second);
        if (std::chrono::steady_clock::now() - transfer.started <= allowed)
            return 0;
        transfer.too_slow = true;
        return 1;
    }

    size_t write_body(char* data, size_t size, size_t count, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        size_t length = size * count;
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        // The status is checked on every chunk, so no byte of a non-2xx body reaches the writer.
        // Returning 0 makes curl fail the transfer as a write error.
        if (status < 200 || status > 299) {
            transfer.refused_status = status;
            return 0;
        }
        // Zero means no cap. The check comes before writing, so with a cap of 1,000, 900 received
        // and a 200-byte chunk, the whole chunk is refused.
        if (transfer.max_bytes && transfer.received + length > transfer.max_bytes) {
            transfer.too_large = true;
            return 0;
        }
        if (auto written = (*transfer.write)(std::string_view(data, length)); !written) {
            transfer.write_error = written.error();
            return 0;
        }
        transfer.received += length;
        // The pointer is always set, but the function it points to may be empty.
        if (transfer.on_chunk && *transfer.on_chunk)
            (*transfer.on_chunk)(std::string_view(data, length), declared_length(transfer.handle));
        return length;
    }

} // namespace

bool update_url_allowed(std::string_view url)
{
    ensure_curl_initialised();
    CurlUrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme_raw = nullptr;
    char* host_raw = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK)
        return false;
    CurlTextPtr scheme(scheme_raw);
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_raw, 0) != CURLUE_OK)
        return false;
    CurlTextPtr host(host_raw);
    auto scheme_text = lowercase(scheme.get());
    // Redirect targets are not checked here; http_get_to limits them to https.
    return scheme_text == "https" || (scheme_text == "http" && is_loopback_host(host.get()));
}

vorn::Result<std::string> http_get(const HttpGet& request, const ChunkSink& on_chunk)
{
    std::string body;
    // body outlives the writer's use of it, since http_get_to returns before the body is moved
    // out.
    BodyWriter keep = [&](std::string_view chunk) {
        body.append(chunk);
        return vorn::Result<void>();
    };
    VORN_TRY(http_get_to(request, keep, on_chunk));
    return body;
}

vorn::Result<uint64_t> http_get_to(const HttpGet& request, const BodyWriter& write, const ChunkSink& on_chunk)
{
    if (!update_url_allowed(request.url))
        return vorn::make_error("更新地址不安全，只接受 https：" + request.url);
    ensure_curl_initialised();
    CurlPtr handle(curl_easy_init());
    if (!handle)
        return vorn::make_error("更新请求失败：无法创建网络请求");

    CurlListPtr headers;
    bool has_accept = false;
    for (const auto& [name, value] : request.headers) {
        // A caller's own Accept header, in any case, wins over request.accept.
        has_accept = has_accept || lowercase(name) == "accept";
        // Ownership passes through release and reset, so headers holds the current list head.
        headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
    }
    if (!has_accept && !request.accept.empty())
        headers.reset(curl_slist_append(headers.release(), ("Accept: " + request.accept).c_str()));

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.on_chunk = &on_chunk;
    transfer.write = &write;
    transfer.max_bytes = request.max_bytes;
    // slack and min_bytes_per_second feed watch_progress; raising the minimum to 1 prevents
    // division by zero there.
    transfer.slack = 2 * request.timeout;
    transfer.min_bytes_per_second = std::max<uint64_t>(1, request.min_bytes_per_second);

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Even a loopback http request can be redirected only to https.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which a threaded program needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "updater/1");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(request.timeout.count()));
    if (request.max_bytes)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_bytes));
    // WholeRequest sets a single deadline. Stall fails a transfer slower than the minimum rate for
    // timeout seconds, and adds watch_progress's limit on the whole body.
    if (request.timeout_kind == TimeoutKind::WholeRequest) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT, long(request.timeout.count()));
    } else {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(transfer.min_bytes_per_second));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(request.timeout.count()));
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        // Without this, curl never calls the progress function.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A refused status also makes curl fail with a write error, so it is checked before any curl
    // code to report the status.
    if (transfer.refused_status || (code == CURLE_OK && (status < 200 || status > 299)))
        return vorn::make_error("更新服务器返回了状态 " + std::to_string(status ? status : transfer.refused_status));
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return vorn::make_error("更新服务器返回的内容过大");
    if (transfer.write_error)
        return vorn::make_error(*transfer.write_error);
    // Only in Stall mode is a timeout a slow download; in WholeRequest mode it falls through to
    // the generic message.
    bool stalled = request.timeout_kind == TimeoutKind::Stall && code == CURLE_OPERATION_TIMEDOUT;
    if (transfer.too_slow || stalled)
        return vorn::make_error("更新下载太慢，已停止；请稍后再试");
    if (code != CURLE_OK)
        return vorn::make_error(std::string("更新请求失败：") + curl_easy_strerror(code));
    // The count of bytes handed to the writer.
    return transfer.received;
}

} // namespace framework::updater
