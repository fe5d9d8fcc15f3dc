#include "framework/media_schemes.hpp"

#include <glib.h>

#include "framework/app_handle.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"
#include "framework/scheme_socket_wire.hpp"

namespace framework {
namespace {

    // Adds `value` to a list variable, keeping what the user's environment already has.
    void prepend_to_variable(const char* name, const std::string& value, char separator)
    {
        const char* current = g_getenv(name);
        std::string joined = value;
        if (current && *current) {
            joined += separator;
            joined += current;
        }
        g_setenv(name, joined.c_str(), TRUE);
    }

} // namespace

std::vector<std::unique_ptr<SchemeSocketServer>> start_media_schemes(AppHandle& app,
    const std::vector<std::pair<std::string, SchemeHandler>>& handlers, const std::vector<std::string>& schemes,
    const std::filesystem::path& plugin_dir)
{
    std::vector<std::unique_ptr<SchemeSocketServer>> servers;
    for (const auto& scheme : schemes) {
        SchemeHandler handler;
        for (const auto& [name, registered] : handlers) {
            if (name == scheme)
                handler = registered;
        }
        if (!handler) {
            logger("framework")->error("媒体协议 {} 没有注册处理函数", scheme);
            continue;
        }
        // Handlers run on the main thread, as they do for the web view.
        auto dispatch = [&app, handler](SchemeRequest request, SchemeResponder responder) {
            run_on_main_thread([&app, handler, request = std::move(request), responder = std::move(responder)] {
                handler(app, request, responder);
            });
        };
        // Only the web view's own processes: the variables reach every program this one starts, and a
        // browser opened from here must not read the scheme through them.
        auto server = SchemeSocketServer::start(runtime_socket_parent(), scheme, std::move(dispatch), is_own_child);
        if (!server) {
            logger("framework")->error("媒体协议 {} 无法启动: {}", scheme, server.error());
            continue;
        }
        g_setenv(scheme_socket::socket_variable(scheme).c_str(), (*server)->path().c_str(), TRUE);
        prepend_to_variable("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", scheme, ',');
        servers.push_back(std::move(*server));
    }
    if (!servers.empty())
        prepend_to_variable("GST_PLUGIN_PATH", plugin_dir.string(), ':');
    return servers;
}

} // namespace framework
