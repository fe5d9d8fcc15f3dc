/*
 * Serves two kinds of WebKit URI scheme: the page scheme, answered synchronously from the
 * compiled-in front end with a Content-Security-Policy on each top-level HTML entry page, and
 * custom schemes, whose handlers may answer later from any thread. Both end in finish, which must
 * run on the main thread, so custom answers and the request's final unref are posted there with
 * run_on_main_thread. Each scheme's data is owned by the web context and deleted through its
 * destroy callback.
 */
#include "framework/page_scheme.hpp"

#include <map>
#include <memory>

#include <libsoup/soup.h>

#include "framework/app_impl.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"

namespace framework {
namespace {

struct SchemeData {
    AppImpl* app;
    SchemeHandler handler;
};

// The body and what is held with it live until WebKit has read the stream and lets the bytes go.
GBytes* bytes_from_response(SchemeResponse& response)
{
    // Keeps the body and its keep-alive together; the GBytes points into this body and deletes the
    // whole struct when freed.
    struct Owned {
        std::string body;
        std::shared_ptr<const void> hold;
    };
    auto* owned = new Owned { std::move(response.body), std::move(response.body_hold) };
    return g_bytes_new_with_free_func(owned->body.data(), owned->body.size(), [](gpointer data) {
        delete static_cast<Owned*>(data);
    }, owned);
}

// Hands one response to WebKit. Main thread only.
void finish(WebKitURISchemeRequest* request, SchemeResponse&& response)
{
    std::string content_type;
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [name, value] : response.headers) {
        // The content type is both set on the response and kept among the raw headers; of
        // duplicates, the last one wins.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            content_type = value;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // Read before bytes_from_response, which moves the body out of the response.
    auto size = static_cast<gint64>(response.body.size());
    GBytes* bytes = bytes_from_response(response);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    auto* reply = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, response.status, soup_status_get_phrase(response.status));
    if (!content_type.empty())
        webkit_uri_scheme_response_set_content_type(reply, content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
}

SchemeRequest to_request(WebKitURISchemeRequest* request)
{
    SchemeRequest result;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A request without a method is treated as GET.
    result.method = method ? method : "GET";
    result.uri = webkit_uri_scheme_request_get_uri(request);
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(headers, [](const char* name, const char* value, gpointer data) {
            static_cast<SchemeRequest*>(data)->headers.emplace_back(name, value);
        }, &result);
    }
    // The label comes from the view's "vorn-window-label" object data; a view without it leaves
    // the label empty.
    if (auto* view = webkit_uri_scheme_request_get_web_view(request)) {
        if (auto* label = g_object_get_data(G_OBJECT(view), "vorn-window-label"))
            result.window_label = static_cast<const char*>(label);
    }
    return result;
}

void on_custom_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* scheme = static_cast<SchemeData*>(data);
    // The extra reference keeps the request alive while the handler answers later; the shared
    // owner releases it once the responder and all its copies are gone.
    g_object_ref(request);
    auto owner = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) {
        // The last reference may drop on a worker thread; release it on the main thread.
        run_on_main_thread([r] { g_object_unref(r); });
    });
    SchemeResponder responder([owner](SchemeResponse response) {
        // Moving the response into a shared_ptr lets the main-thread closure, which std::function
        // must be able to copy, carry the body without copying it.
        auto shared = std::make_shared<SchemeResponse>(std::move(response));
        run_on_main_thread([owner, shared] { finish(owner.get(), std::move(*shared)); });
    });
    scheme->handler(*scheme->app, to_request(request), std::move(responder));
}

struct PageData {
    AppImpl* app;
    std::map<std::string, std::string> policies; // entry page -> policy
};

std::string path_of(const std::string& uri)
{
    // app://localhost/<path>?query#fragment
    auto after_scheme = uri.find("://");
    auto slash = after_scheme == std::string::npos ? std::string::npos : uri.find('/', after_scheme + 3);
    std::string path = slash == std::string::npos ? "/" : uri.substr(slash);
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos)
        path.resize(cut);
    if (path == "/")
        path = "/index.html";
    return path;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto* page = static_cast<PageData*>(data);
    const auto& frontend = page->app->context().frontend;
    std::string path = path_of(webkit_uri_scheme_request_get_uri(request));
    // A missing file table, an unknown path and a corrupt stream all end in the same 404.
    const FrontendFile* file = frontend.files ? frontend.find(path) : nullptr;
    std::optional<std::string> bytes = file ? FrontendDescriptor::decompress(*file) : std::nullopt;
    SchemeResponse response;
    if (!bytes) {
        response.status = 404;
        response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        response.body = "not found";
        finish(request, std::move(response));
        return;
    }
    response.headers.emplace_back("Content-Type", content_type_for_path(path));
    // Only entry pages found by register_page_scheme get a policy; other files are served without
    // one.
    if (auto it = page->policies.find(path); it != page->policies.end())
        response.headers.emplace_back("Content-Security-Policy", it->second);
    response.body = std::move(*bytes);
    finish(request, std::move(response));
}

} // namespace

std::string page_policy(const std::string& base_policy, const std::vector<std::string>& page_hashes,
    const char* const* script_hashes, size_t script_hash_count)
{
    std::string extra;
    for (auto& hash : page_hashes)
        extra += " " + hash;
    for (size_t i = 0; i < script_hash_count; ++i)
        extra += std::string(" ") + script_hashes[i];
    std::string policy = base_policy;
    // The hashes go at the end of the existing script-src directive: base "default-src 'self';
    // script-src 'self'; img-src *" with page hash H becomes "default-src 'self'; script-src
    // 'self' H; img-src *". Without script-src, one is appended.
    auto at = policy.find("script-src");
    if (at == std::string::npos)
        return policy + "; script-src 'self'" + extra;
    auto end = policy.find(';', at);
    policy.insert(end == std::string::npos ? policy.size() : end, extra);
    return policy;
}

const char* content_type_for_path(const std::string& path)
{
    static const std::map<std::string, const char*> types = {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".gif", "image/gif" },
        { ".ico", "image/x-icon" },
        { ".wasm", "application/wasm" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".ttf", "font/ttf" },
        { ".txt", "text/plain; charset=utf-8" },
    };
    // The extension runs from the last dot and is matched case-sensitively, so "/logo.PNG" and
    // "/v1.2/file" fall back to application/octet-stream.
    auto dot = path.rfind('.');
    if (dot != std::string::npos) {
        if (auto it = types.find(path.substr(dot)); it != types.end())
            return it->second;
    }
    return "application/octet-stream";
}

void register_page_scheme(AppImpl& app, WebKitWebContext* context)
{
    auto* data = new PageData { &app, {} };
    const auto& frontend = app.context().frontend;
    for (size_t i = 0; i < frontend.file_count && frontend.files; ++i) {
        std::string path = frontend.files[i].path;
        // Entry pages are HTML files at the top level: "/index.html" qualifies, "/docs/a.html"
        // does not.
        if (path.ends_with(".html") && path.find('/', 1) == std::string::npos) {
            data->policies[path] = page_policy(app.context().csp, frontend.page_hashes_of(path),
                frontend.script_hashes, frontend.script_hash_count);
        }
    }
    // The web context owns data from here on and deletes it through the destroy callback.
    webkit_web_context_register_uri_scheme(context, page_scheme, on_page_request, data,
        [](gpointer p) { delete static_cast<PageData*>(p); });
}

void register_custom_scheme(AppImpl& app, WebKitWebContext* context, const std::string& scheme, SchemeHandler handler)
{
    // Each registration gets its own SchemeData, owned and deleted by the web context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_custom_request,
        new SchemeData { &app, std::move(handler) }, [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

} // namespace framework
