/*
 * Runs the HTTP plugin's "fetch": one libcurl request on a blocking worker, read whole into
 * memory, answered as {status, headers, body} or rejected with libcurl's error text. Only http and
 * https are allowed, the transfer is capped at 30 seconds and the body at max_body bytes.
 */
#include <curl/curl.h>

#include "framework/app_handle.hpp"
#include "framework/plugins/plugins.hpp"
#include "framework/runtime.hpp"

namespace framework::plugins {
namespace {

// 16 MiB; a body that would pass this makes collect return 0, so libcurl stops the transfer with a
// write error and the call is rejected.
constexpr size_t max_body = 16 * 1024 * 1024;

size_t collect(char* data, size_t size, size_t count, void* target)
{
    auto* body = static_cast<std::string*>(target);
    if (body->size() + size * count > max_body)
        return 0;
    body->append(data, size * count);
    return size * count;
}

// libcurl calls this once per header line. Lines without a colon, such as the status line and the
// closing blank line, are skipped. "Content-Type: text/html\r\n" stores "Content-Type" →
// "text/html"; a repeated name keeps its last value.
size_t collect_header(char* data, size_t size, size_t count, void* target)
{
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        auto value = line.substr(colon + 1);
        auto first = value.find_first_not_of(" \t");
        auto last = value.find_last_not_of(" \t\r\n");
        (*static_cast<json*>(target))[line.substr(0, colon)] = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    return size * count;
}

// One request, read whole: {status, headers, body}. Redirects are not followed, so the scope
// that allowed the URL is the scope of every byte fetched.
json fetch(const json& args)
{
    std::string url = args.value("url", std::string());
    // The method is sent as given through CURLOPT_CUSTOMREQUEST; no request body is set.
    std::string method = args.value("method", std::string("GET"));
    CURL* curl = curl_easy_init();
    std::string body;
    json headers = json::object();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    // Keeps libcurl from using signals for its timeout, which is needed when requests run off the
    // main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Stays 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        return { { "error", curl_easy_strerror(code) } };
    return { { "status", status }, { "headers", headers }, { "body", body } };
}

class HttpPlugin final : public Plugin {
public:
    std::string name() const override { return "http"; }

    bool handle(AppHandle&, const std::string& command, Invoke& invoke) override
    {
        if (command != "fetch")
            return false;
        // The init-captures copy the arguments and the responder, so the worker does not depend on
        // invoke after handle returns.
        spawn_blocking([args = invoke.args, responder = invoke.responder] {
            auto result = fetch(args);
            if (result.contains("error"))
                responder.reject(result["error"].get<std::string>());
            else
                responder.resolve(result);
        });
        return true;
    }
};

} // namespace

std::unique_ptr<Plugin> http()
{
    return std::make_unique<HttpPlugin>();
}

} // namespace framework::plugins
