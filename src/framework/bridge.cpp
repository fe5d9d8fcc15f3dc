/*
 * Carries invocations from pages into the shell and events from the shell into pages. Each web
 * view gets a content manager that injects the bridge and plugin scripts and routes "vorn"
 * messages with a reply to on_message. on_message wraps the reply in an InvokeResponder and passes
 * the text to Bridge::handle. handle checks that the calling window still shows a page from
 * page_origin and parses the JSON, then tries the framework modules, then plugins by name, then
 * the application's invoke handler. Replies are the serialized value prefixed with '1' or '0', the
 * format the page script decodes.
 */
#include "framework/bridge.hpp"

#include "framework/app_impl.hpp"
#include "framework/context.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"
#include "framework/paths.hpp"
#include "framework/web_window.hpp"
#include "util/bounded_json.hpp"

#include <cstring>

namespace framework {
namespace {

// One per content manager, deleted by the closure's destroy notify; `label` fixes which window
// every message on that manager comes from.
struct HandlerData {
    Bridge* bridge;
    std::string label;
};

bool is_own_page(WebKitWebView* view)
{
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(std::string(page_origin) + "/");
}

void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* handler = static_cast<HandlerData*>(data);
    // Both are referenced here because the responder may answer long after this handler returns,
    // possibly from another thread.
    webkit_script_message_reply_ref(reply);
    auto* context = jsc_value_get_context(value);
    g_object_ref(context);
    using Owner = std::pair<WebKitScriptMessageReply*, JSCContext*>;
    // The answer releases both on the main thread once it is sent; an invocation never answered has
    // them released there by whoever drops the last copy.
    auto release = [](Owner* held) {
        if (held->first)
            webkit_script_message_reply_unref(held->first);
        if (held->second)
            g_object_unref(held->second);
        held->first = nullptr;
        held->second = nullptr;
    };
    // A holder already released (first null) is simply deleted, on any thread. An unanswered one
    // is unreferenced on the main thread, where the WebKit objects live.
    auto owner = std::shared_ptr<Owner>(new Owner(reply, context), [release](Owner* held) {
        if (!held->first) {
            delete held;
            return;
        }
        run_on_main_thread([held, release] {
            release(held);
            delete held;
        });
    });
    InvokeResponder responder([owner, release](bool ok, std::string serialized) {
        // '1' marks success and '0' failure; the page reads reply[0] and parses the rest, so
        // resolving with 42 sends "142".
        serialized.insert(serialized.begin(), ok ? '1' : '0');
        auto text = std::make_shared<std::string>(std::move(serialized));
        run_on_main_thread([owner, text, release] {
            JSCValue* answer = jsc_value_new_string(owner->second, text->c_str());
            webkit_script_message_reply_return_value(owner->first, answer);
            g_object_unref(answer);
            // Released right after answering, so the deleter later finds first null and only frees
            // the holder.
            release(owner.get());
        });
    });
    std::string message;
    // A message that is not a string reaches handle as an empty string.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        std::size_t size = text ? std::strlen(text) : 0;
        // The length is checked before copying or parsing, so an oversized message is refused
        // without holding the main thread.
        if (size > k_max_invocation_bytes) {
            g_free(text);
            responder.reject(std::string(k_invocation_too_large));
            return;
        }
        message.assign(text ? text : "", size);
        g_free(text);
    }
    handler->bridge->handle(handler->label, nullptr, message, std::move(responder));
}

} // namespace

Bridge::Bridge(AppImpl& app, std::vector<std::unique_ptr<Plugin>>& plugins)
    : m_app(app)
    , m_plugins(plugins)
{
    // Plugin scripts follow the bridge script, separated by newlines, so they run after
    // window.__VORN__ is defined; empty plugin scripts are left out.
    m_page_script = bridge_script();
    for (auto& plugin : m_plugins) {
        auto script = plugin->page_script();
        if (!script.empty())
            m_page_script += "\n" + script;
    }
}

WebKitUserContentManager* Bridge::make_content_manager(const std::string& label)
{
    auto* manager = webkit_user_content_manager_new();
    const char* allow[] = { "app://localhost/*", nullptr };
    auto* script = webkit_user_script_new(m_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // The name must match window.webkit.messageHandlers.vorn in the page script and the signal
    // detail below.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vorn", nullptr);
    g_signal_connect_data(manager, "script-message-with-reply-received::vorn", G_CALLBACK(on_message),
        new HandlerData { this, label }, [](gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); },
        GConnectFlags(0));
    return manager;
}

void Bridge::dispatch_events(WebWindow& window, const std::string& batch_json, std::function<void()> done)
{
    // The batch is JSON, so it stands in the script as the literal argument of a plain call. Passed
    // as a separate argument instead, it went through a JavaScript context in the shell that kept
    // every batch while a flood lasted; a script doing more than the call cost the page's process
    // far more memory to run.
    std::string script = "window.__VORN__._dispatch(" + batch_json + ");";
    GAsyncReadyCallback finished = nullptr;
    gpointer data = nullptr;
    // With no `done`, no callback is passed and the result of the evaluation is discarded.
    if (done) {
        finished = [](GObject* view, GAsyncResult* result, gpointer data) {
            // unique_ptr frees the stored function after it runs; `done` runs whether evaluation
            // succeeded or failed, since the error is only cleared.
            std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
                g_object_unref(value);
            g_clear_error(&error);
            (*done)();
        };
        data = new std::function<void()>(std::move(done));
    }
    webkit_web_view_evaluate_javascript(window.web_view(), script.data(), static_cast<gssize>(script.size()),
        nullptr, nullptr, nullptr, finished, data);
}

void Bridge::handle(const std::string& label, WebKitWebView*, const std::string& message, InvokeResponder responder)
{
    // The label comes from the content manager's HandlerData, not from the message, so a page
    // cannot act as another window.
    auto window = std::static_pointer_cast<WebWindow>(m_app.get_window(label));
    // A window that is closed or has navigated off the app origin gets permission_denied.
    if (!window || !is_own_page(window->web_view())) {
        responder.reject(std::string("permission_denied"));
        return;
    }
    auto parsed = vorn::parse_bounded_json(message).value;
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        responder.reject(std::string(k_invalid_invocation));
        return;
    }
    Invoke invoke;
    invoke.command = parsed["cmd"].get<std::string>();
    invoke.window_label = label;
    invoke.origin = page_origin;
    invoke.responder = responder;
    // Without an object `args`, the invocation is marked raw_body and args keeps its default.
    if (parsed.contains("args") && parsed["args"].is_object())
        invoke.args = std::move(parsed["args"]);
    else
        invoke.raw_body = true;

    if (invoke.command.starts_with("plugin:")) {
        // The form is "plugin:<module>|<command>": "plugin:window|set_title" gives module "window"
        // (from offset 7 up to the bar) and command "set_title".
        auto bar = invoke.command.find('|');
        if (bar == std::string::npos) {
            responder.reject("command " + invoke.command + " not found");
            return;
        }
        std::string module = invoke.command.substr(7, bar - 7);
        std::string command = invoke.command.substr(bar + 1);
        const auto& permissions = m_app.context().permissions;
        std::string url;
        // A URL is passed to the checker only when args carries it as a string; otherwise the
        // checker gets null.
        if (invoke.args.contains("url") && invoke.args["url"].is_string())
            url = invoke.args["url"].get<std::string>();
        // alert and confirm belong to the dialog plugin's own page script, not to the page.
        bool page_script_operation = module == "dialog" && (command == "alert" || command == "confirm");
        // With no permission checker installed, every command is allowed through.
        if (permissions && !page_script_operation) {
            auto decision = permissions(label, module, command, url.empty() ? nullptr : &url);
            if (!decision.allowed) {
                responder.reject(decision.reason.empty() ? std::string("permission_denied") : decision.reason);
                return;
            }
        }
        // Framework modules come first, so a plugin sharing a module name only sees the commands
        // the framework declines.
        if (handle_module(module, command, invoke))
            return;
        for (auto& plugin : m_plugins) {
            if (plugin->name() == module && plugin->handle(m_app, command, invoke))
                return;
        }
        responder.reject("command " + invoke.command + " not found");
        return;
    }
    // Copied first so the rejection text does not depend on what the handler leaves in `invoke`.
    std::string name = invoke.command;
    if (!m_app.m_invoke_handler || !m_app.m_invoke_handler(m_app, invoke))
        responder.reject("command " + name + " not found");
}

} // namespace framework
