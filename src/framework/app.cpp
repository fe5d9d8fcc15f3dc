/*
 * Implements the application object. AppBuilder collects plugins, schemes and hooks, and build()
 * initialises GTK and moves them all into an AppImpl that wraps a GtkApplication. GApplication
 * signals drive the lifecycle: startup sets up the web context, schemes, bridge and icon, and the
 * first activate or open creates the configured windows and runs setup. Events emitted from any
 * thread go into a queue that drain_events empties on the main loop, batching them per window and
 * pausing while a page lags. exit() quits the loop, after which run() returns the code or execs a
 * restart.
 */
#include "framework/app.hpp"

#include <cstring>
#include <filesystem>

#include <glib-unix.h>
#include <unistd.h>

#include "framework/app_impl.hpp"
#include "framework/bridge.hpp"
#include "framework/launch_argument.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"
#include "framework/page_scheme.hpp"
#include "framework/paths.hpp"
#include "framework/website_data.hpp"

namespace framework {
namespace {

// Adds one event to a batch for a page: a JSON array of [name, payload], closed by the caller.
void append_event(std::string& batch, const std::string& name, const std::string& payload)
{
    // The first event opens the array and later ones add a comma, so two events give
    // [["a",1],["b",2]] once the caller appends ']'. The name is serialised as a JSON string,
    // while the payload is inserted as already-serialised JSON text.
    batch += batch.empty() ? '[' : ',';
    batch += '[';
    batch += vorn::dump_json(json(name));
    batch += ',';
    batch += payload;
    batch += ']';
}

} // namespace

App::App(std::unique_ptr<AppImpl> impl)
    : m_impl(std::move(impl))
{
}

App::~App() = default;

int App::run(RunEventHandler handler)
{
    return m_impl->run(std::move(handler));
}

AppBuilder::AppBuilder()
    : m_state(std::make_shared<StateRegistry>())
{
}

AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin)
{
    m_plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::register_asynchronous_uri_scheme_protocol(std::string scheme, SchemeHandler handler)
{
    m_schemes.emplace_back(std::move(scheme), std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::serve_scheme_to_media(std::string scheme, std::filesystem::path plugin_dir)
{
    m_media_schemes.push_back(std::move(scheme));
    m_media_plugin_dir = std::move(plugin_dir);
    return *this;
}

AppBuilder& AppBuilder::on_page_load(PageLoadHandler handler)
{
    m_page_load = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler)
{
    m_window_event_handlers.push_back(std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler)
{
    m_invoke_handler = std::move(handler);
    return *this;
}

vorn::Result<std::unique_ptr<App>> AppBuilder::build(Context context, int argc, char** argv)
{
    if (context.info.identifier.empty())
        return vorn::make_error("the configuration has no identifier");
    // The identifier is checked first because it becomes the GtkApplication id. set_main_thread
    // runs only after GTK initialises, which marks the calling thread as the main thread for
    // is_main_thread().
    if (!gtk_init_check(&argc, &argv))
        return vorn::make_error("cannot open the display");
    set_main_thread();
    auto impl = std::make_unique<AppImpl>(*this, std::move(context), argc, argv);
    return std::make_unique<App>(std::move(impl));
}

namespace {

// Function-local static that the constructor fills and run() reads when it execs a restart.
std::filesystem::path& executable_path()
{
    static std::filesystem::path path;
    return path;
}

// Stays installed, so a repeated signal calls exit() again, and exit() ignores the repeat through
// m_exiting.
gboolean on_terminate_signal(gpointer self)
{
    static_cast<AppImpl*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
}

} // namespace

AppImpl::AppImpl(AppBuilder& builder, Context context, int argc, char** argv)
    : m_context(std::move(context))
    , m_state(builder.m_state)
    , m_plugins(std::move(builder.m_plugins))
    , m_schemes(std::move(builder.m_schemes))
    , m_media_schemes(std::move(builder.m_media_schemes))
    , m_media_plugin_dir(std::move(builder.m_media_plugin_dir))
    , m_page_load(std::move(builder.m_page_load))
    , m_setup(std::move(builder.m_setup))
    , m_window_event_handlers(std::move(builder.m_window_event_handlers))
    , m_invoke_handler(std::move(builder.m_invoke_handler))
{
    // The arguments are kept for g_application_run and for a restart. The exact "--automation"
    // flag is also registered below as a main option, so GApplication's option parsing accepts it.
    for (int i = 0; i < argc; ++i) {
        m_args.push_back(launch_argument(argv[i]));
        if (std::strcmp(argv[i], "--automation") == 0)
            m_automation = true;
    }
    std::error_code error;
    // With an error_code a failure leaves the path empty instead of throwing.
    executable_path() = std::filesystem::read_symlink("/proc/self/exe", error);
    // HANDLES_OPEN makes file and URI arguments arrive through the "open" signal instead of
    // "activate".
    m_application = gtk_application_new(m_context.info.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_application_add_main_option(G_APPLICATION(m_application), "automation", 0, G_OPTION_FLAG_NONE,
        G_OPTION_ARG_NONE, "Allow WebDriver automation", nullptr);
    g_signal_connect(m_application, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(m_application, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(m_application, "open", G_CALLBACK(on_open), this);
    g_signal_connect(m_application, "handle-local-options", G_CALLBACK(on_command_line_options), this);
}

AppImpl::~AppImpl()
{
    // The event queue is closed before the windows and the application are released.
    m_events.close();
    m_windows.clear();
    if (m_application)
        g_object_unref(m_application);
}

gint AppImpl::on_command_line_options(GApplication*, GVariantDict*, gpointer)
{
    return -1; // go on with the default handling
}

int AppImpl::run(RunEventHandler handler)
{
    m_run_event_handler = std::move(handler);
    // Installed for the lifetime of the loop, so SIGTERM or SIGINT becomes exit(0) on the main
    // loop.
    g_unix_signal_add(SIGTERM, on_terminate_signal, this);
    g_unix_signal_add(SIGINT, on_terminate_signal, this);
    std::vector<char*> argv;
    for (auto& arg : m_args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(m_application), static_cast<int>(m_args.size()), argv.data());
    m_media_servers.clear();
    if (m_restart) {
        std::vector<char*> restart_argv;
        std::string program = executable_path().string();
        for (auto& arg : m_args)
            restart_argv.push_back(arg.data());
        restart_argv.push_back(nullptr);
        // execv returns only on failure. The error is then logged and run() falls through to
        // return the exit code.
        execv(program.c_str(), restart_argv.data());
        logger("vorn_lib")->error("重启失败：{}", std::strerror(errno));
    }
    // Once exit() has run, its requested code replaces the loop's own status.
    return m_exiting ? m_exit_code : status;
}

namespace {

// The tree's own icons come first, so a running build never shows an older installed copy.
bool use_themed_icon(const std::string& name)
{
    // An empty name skips the theme lookup, so the caller falls back to the RGBA icon.
    if (name.empty())
        return false;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    auto own_icons = resource_dir() / "icons";
    gtk_icon_theme_prepend_search_path(theme, own_icons.c_str());
    return gtk_icon_theme_has_icon(theme, name.c_str());
}

} // namespace

void AppImpl::on_startup(GApplication*, gpointer data)
{
    auto* self = static_cast<AppImpl*>(data);
    // Before the context exists: its web processes take the media settings from the environment.
    self->m_media_servers = start_media_schemes(*self, self->m_schemes, self->m_media_schemes, self->m_media_plugin_dir);
    self->m_web_context = new_web_context(self->m_context.info.identifier);
    auto* security = webkit_web_context_get_security_manager(self->m_web_context);
    // The page scheme and every custom scheme are marked secure and CORS-enabled before their
    // handlers are registered.
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
    register_page_scheme(*self, self->m_web_context);
    for (auto& [scheme, handler] : self->m_schemes) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        register_custom_scheme(*self, self->m_web_context, scheme, handler);
    }
    if (self->m_automation) {
        webkit_web_context_set_automation_allowed(self->m_web_context, TRUE);
        g_signal_connect(self->m_web_context, "automation-started", G_CALLBACK(on_automation_started), self);
    }
    self->m_bridge = std::make_unique<Bridge>(*self, self->m_plugins);
    const auto& icon = self->m_context.default_icon_rgba;
    if (use_themed_icon(self->m_context.icon_name)) {
        gtk_window_set_default_icon_name(self->m_context.icon_name.c_str());
    } else if (icon.size() == 32 * 32 * 4) {
        auto* bytes = g_bytes_new(icon.data(), icon.size());
        auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    for (auto& plugin : self->m_plugins)
        plugin->initialize(*self);
    // Keeps the application alive even with no window open; exit() releases this hold.
    g_application_hold(G_APPLICATION(self->m_application));
}

void AppImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* self = static_cast<AppImpl*>(data);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->m_context.info.name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The WebDriver session drives the "main" window's view, or gets null when no such window
    // exists.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) {
        return static_cast<AppImpl*>(app)->main_web_view();
    }),
        self);
}

WebKitWebView* AppImpl::main_web_view() const
{
    auto it = m_windows.find("main");
    if (it == m_windows.end())
        return nullptr;
    return it->second->web_view();
}

void AppImpl::on_activate(GApplication*, gpointer data)
{
    auto* self = static_cast<AppImpl*>(data);
    // The first activation creates the windows; each later one is reported as a Reopen run event.
    if (!self->m_ready) {
        self->ready();
        return;
    }
    self->run_event(RunEventKind::Reopen);
}

void AppImpl::on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data)
{
    auto* self = static_cast<AppImpl*>(data);
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
        char* uri = g_file_get_uri(files[i]);
        if (uri)
            urls.emplace_back(uri);
        g_free(uri);
    }
    // On a launch the URLs are stored in m_launch_urls before the windows exist. Afterwards they
    // are emitted to every page, even when the list is empty.
    if (!self->m_ready) {
        self->m_launch_urls = urls;
        self->ready();
        return;
    }
    self->emit("deep-link://new-url", urls);
}

void AppImpl::ready()
{
    m_ready = true;
    // Only configured windows with `create` set are built, with a missing minimum size becoming 0.
    // setup runs after the windows exist, then Ready is reported.
    for (const auto& config : m_context.windows) {
        if (!config.create)
            continue;
        WebWindow::Options options;
        options.label = config.label;
        options.page = config.url;
        options.title = config.title;
        options.width = config.width;
        options.height = config.height;
        options.min_width = config.min_width.value_or(0);
        options.min_height = config.min_height.value_or(0);
        options.visible = config.visible;
        options.resizable = config.resizable;
        options.hidden_title = config.hidden_title;
        options.overlay_title_bar = config.overlay_title_bar;
        options.transparent = config.transparent;
        options.drag_drop = config.drag_drop_enabled;
        make_window(options);
    }
    if (m_setup)
        m_setup(*this);
    run_event(RunEventKind::Ready);
}

std::shared_ptr<WebWindow> AppImpl::make_window(const WebWindow::Options& options)
{
    // The view takes its own reference to the manager, so the builder's reference is dropped right
    // after. The label stored on the view is freed together with it.
    auto* manager = m_bridge->make_content_manager(options.label);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
        "user-content-manager", manager, "is-controlled-by-automation", m_automation ? TRUE : FALSE, nullptr));
    g_object_unref(manager);
    g_object_set_data_full(G_OBJECT(view), "vorn-window-label", g_strdup(options.label.c_str()), g_free);
    auto window = std::make_shared<WebWindow>(*this, options, view);
    // Replaces any window of the same label. Only create_window checks for duplicates.
    m_windows[options.label] = window;
    window->attach();
    gtk_application_add_window(m_application, window->native_window());
    // A hidden window's page waits for the main page: two pages loading at once slow the first one.
    if (!options.visible && !m_main_loaded && options.label != "main")
        m_deferred_pages.push_back(window);
    else
        window->navigate_to_page(options.page);
    if (options.visible)
        window->show();
    return window;
}

vorn::Result<std::shared_ptr<Window>> AppImpl::create_window(const WindowOptions& options)
{
    // A destroyed window stays in the map until its deferred erase runs, so its label counts as
    // taken until then.
    if (m_windows.contains(options.label))
        return vorn::make_error("a window with the label " + options.label + " already exists");
    WebWindow::Options window_options;
    window_options.label = options.label;
    window_options.page = options.page;
    window_options.title = options.title;
    window_options.width = options.width;
    window_options.height = options.height;
    window_options.resizable = options.resizable;
    window_options.visible = options.visible;
    window_options.decorations = options.decorations;
    window_options.hidden_title = options.hidden_title;
    window_options.transparent = options.transparent;
    window_options.panel = options.panel;
    return std::shared_ptr<Window>(make_window(window_options));
}

void AppImpl::run_event(RunEventKind kind, int code)
{
    // With no run handler set, run events are dropped.
    if (!m_run_event_handler)
        return;
    RunEvent event { kind, code };
    m_run_event_handler(*this, event);
}

void AppImpl::exit(int code)
{
    // Re-posts itself to the main thread, and later calls are ignored. Closing the queue stops new
    // events, the windows are hidden, and the startup hold is released before quitting.
    if (!is_main_thread()) {
        run_on_main_thread([this, code] { exit(code); });
        return;
    }
    if (m_exiting)
        return;
    m_exiting = true;
    m_exit_code = code;
    m_events.close();
    run_event(RunEventKind::Exit, code);
    for (auto& [label, window] : m_windows)
        gtk_widget_hide(GTK_WIDGET(window->native_window()));
    g_application_release(G_APPLICATION(m_application));
    g_application_quit(G_APPLICATION(m_application));
}

void AppImpl::restart()
{
    // The flag is set on the main thread so that run() execs the new process after the loop
    // returns.
    run_on_main_thread([this] {
        m_restart = true;
        exit(0);
    });
}

void AppImpl::emit(std::string_view event, const json& payload)
{
    // An empty target means every window plus the shell's own listeners.
    deliver_event({}, event, payload);
}

void AppImpl::emit_to(std::string_view label, std::string_view event, const json& payload)
{
    deliver_event(std::string(label), event, payload);
}

void AppImpl::wait_for_event_room()
{
    // Only other threads block here; the main thread must use has_event_room instead.
    if (!is_main_thread())
        m_events.wait_for_room();
}

bool AppImpl::has_event_room(std::function<void()> resume)
{
    if (m_events.has_room())
        return true;
    // Resumed by drain_events once a taken batch leaves room in the queue.
    m_room_waiters.push_back(std::move(resume));
    return false;
}

void AppImpl::deliver_event(const std::string& target_label, std::string_view event, const json& payload)
{
    // The payload is serialised once, and that text is shared by every window's batch.
    auto text = std::make_shared<std::string>(vorn::dump_json(payload));
    if (m_events.push({ target_label, std::string(event), std::move(text) }))
        schedule_event_drain();
}

void AppImpl::schedule_event_drain()
{
    // At the default priority, so that input, redraws and the pages' invocations take turns with a flood.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_events, this, nullptr);
}

bool AppImpl::pages_behind()
{
    // Two batches in flight keep a page busy without letting it fall further behind.
    constexpr int max_batches_in_flight = 2;
    // A single live window with 2 unacknowledged batches stops the drain for all windows.
    // Destroyed windows are ignored.
    for (auto& [label, window] : m_windows) {
        if (window->destroyed())
            continue;
        auto it = m_batches_in_flight.find(label);
        if (it != m_batches_in_flight.end() && it->second >= max_batches_in_flight)
            return true;
    }
    return false;
}

void AppImpl::event_batch_done(const std::string& label)
{
    auto it = m_batches_in_flight.find(label);
    // A late acknowledgement after page_load or window_destroyed erased the count finds nothing
    // and changes nothing.
    if (it != m_batches_in_flight.end() && it->second > 0)
        --it->second;
    // A drain is scheduled only when claim_drain grants it, which pairs with the release in
    // drain_events.
    if (m_events.claim_drain())
        schedule_event_drain();
}

gboolean AppImpl::drain_events(gpointer data)
{
    auto* self = static_cast<AppImpl*>(data);
    if (self->pages_behind()) {
        // A batch that finishes claims the drain again.
        self->m_events.release_drain();
        return G_SOURCE_REMOVE;
    }
    bool more = false;
    auto batch = self->m_events.take_batch(more);
    // The waiters are swapped out before running, so a resume that registers again lands in the
    // fresh list.
    if (!self->m_room_waiters.empty() && self->m_events.has_room()) {
        auto waiters = std::exchange(self->m_room_waiters, {});
        for (auto& resume : waiters)
            resume();
    }
    std::map<std::string, std::string, std::less<>> texts; // one JSON array of [name, payload] per window
    for (auto& event : batch) {
        if (event.target.empty()) {
            // Listeners are copied under the lock and called outside it, so a listener may call
            // listen or unlisten. Targeted events never reach shell listeners.
            std::vector<EventListener> matching;
            {
                std::lock_guard lock(self->m_listener_mutex);
                for (auto& [id, entry] : self->m_listeners) {
                    if (entry.first == event.name)
                        matching.push_back(entry.second);
                }
            }
            if (!matching.empty()) {
                auto value = json::parse(*event.payload, nullptr, false);
                for (auto& listener : matching)
                    listener(value);
            }
        }
        for (auto& [label, window] : self->m_windows) {
            if (!event.target.empty() && label != event.target)
                continue;
            // An event held by the window is not batched now; page_load sends it later through
            // take_held_events.
            if (window->destroyed() || window->hold_event(event.name, event.payload))
                continue;
            append_event(texts[label], event.name, *event.payload);
        }
    }
    for (auto& [label, text] : texts) {
        auto it = self->m_windows.find(label);
        if (it == self->m_windows.end())
            continue;
        text += ']';
        // Counted as in flight before dispatch. The completion callback decrements the count and
        // may restart the drain.
        ++self->m_batches_in_flight[label];
        self->m_bridge->dispatch_events(*it->second, text, [self, label] { self->event_batch_done(label); });
    }
    // A long queue is emptied over several idle turns, each one taking a single batch.
    if (more)
        self->schedule_event_drain();
    return G_SOURCE_REMOVE;
}

uint64_t AppImpl::listen(std::string event, EventListener listener)
{
    std::lock_guard lock(m_listener_mutex);
    // Ids increase monotonically, so an id is not reused while the counter lasts.
    uint64_t id = m_next_listener++;
    m_listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
    return id;
}

void AppImpl::unlisten(uint64_t id)
{
    std::lock_guard lock(m_listener_mutex);
    m_listeners.erase(id);
}

std::shared_ptr<Window> AppImpl::get_window(std::string_view label)
{
    auto it = m_windows.find(label);
    // Windows that are destroyed but not yet erased are hidden from callers.
    if (it == m_windows.end() || it->second->destroyed())
        return nullptr;
    return it->second;
}

std::vector<std::shared_ptr<Window>> AppImpl::windows()
{
    std::vector<std::shared_ptr<Window>> all;
    for (auto& [label, window] : m_windows) {
        if (!window->destroyed())
            all.push_back(window);
    }
    return all;
}

void AppImpl::window_event(WebWindow& window, WindowEvent& event)
{
    for (auto& handler : m_window_event_handlers)
        handler(*this, window, event);
}

void AppImpl::page_load(WebWindow& window, PageLoadEvent event)
{
    // Batches sent to the page before a load will not all report back.
    m_batches_in_flight.erase(window.label());
    if (event == PageLoadEvent::Finished) {
        std::string text;
        // Held events go out as one batch on Finished, without an in-flight count or a completion
        // callback.
        for (auto& [name, payload] : window.take_held_events())
            append_event(text, name, *payload);
        if (!text.empty())
            m_bridge->dispatch_events(window, text + "]", nullptr);
    }
    // The main page's first completed load releases the deferred hidden windows. Windows already
    // gone are skipped through their weak pointers.
    if (event == PageLoadEvent::Finished && window.label() == "main" && !m_main_loaded) {
        m_main_loaded = true;
        for (auto& deferred : m_deferred_pages) {
            if (auto waiting = deferred.lock())
                waiting->navigate_to_page(waiting->page());
        }
        m_deferred_pages.clear();
    }
    if (m_page_load)
        m_page_load(*this, window, event);
}

void AppImpl::window_destroyed(const std::string& label)
{
    // Deferred: the window's own destroy handler is still on the stack.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) {
        auto* job = static_cast<std::function<void()>*>(data);
        (*job)();
        return G_SOURCE_REMOVE;
    }, new std::function<void()>([this, label] {
        m_windows.erase(label);
        m_batches_in_flight.erase(label);
    }),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace framework
