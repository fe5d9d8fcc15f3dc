#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/invoke.hpp"
#include "framework/plugin.hpp"

namespace framework {

class AppImpl;
class WebWindow;

// The most bytes of one page invocation. The largest real one is a pasted text to import, a whole
// novel being a few megabytes; past the bound an invocation is refused before it is parsed, since
// parsing it would hold the main thread for seconds.
inline constexpr std::size_t k_max_invocation_bytes = 8 * 1024 * 1024;
inline constexpr const char* k_invocation_too_large = "这次调用带的数据太大了（超过 8 MB），没有处理";
inline constexpr const char* k_invalid_invocation = "调用格式不对：应为带命令名 cmd 的 JSON 对象";

// The page bridge: window.__VORN__ in every compiled-in page, invocations from those pages to the
// shell (framework modules, plugins, then the application's command handler), and events to pages.
// Main thread only.
class Bridge {
public:
    Bridge(AppImpl& app, std::vector<std::unique_ptr<Plugin>>& plugins);

    // A content manager for a new web view, with the bridge and plugin scripts and the message handler.
    WebKitUserContentManager* make_content_manager(const std::string& label);
    // Runs a batch of events in the window's page: batch_json is a JSON array of [name, payload].
    // `done` (may be empty) runs on the main thread once the page has run them or cannot any more.
    void dispatch_events(WebWindow& window, const std::string& batch_json, std::function<void()> done);

    void handle(const std::string& label, WebKitWebView* view, const std::string& message, InvokeResponder responder);

private:
    bool handle_module(const std::string& module, const std::string& command, Invoke& invoke);

    AppImpl& m_app;
    std::vector<std::unique_ptr<Plugin>>& m_plugins;
    std::string m_page_script;
};

// The script that defines window.__VORN__.
const char* bridge_script();

} // namespace framework
