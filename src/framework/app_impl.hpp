/*
 * The application object behind AppHandle owns the GtkApplication, the WebKit web context, the
 * page bridge and every window, keyed by label. GApplication and WebKit signals arrive through
 * static callbacks that receive the instance as `self`. Windows report back through window_event,
 * page_load, window_destroyed and menu_clicked, while pages reach the app through Bridge, a friend
 * so it can read the invoke handler. Events meant for pages pass through m_events with a
 * per-window count of batches in flight, and readers wait in m_room_waiters until the pages have
 * room again. Listener registration has its own mutex and an atomic id counter, apart from the
 * main-thread-only state.
 */
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.hpp"
#include "framework/event_queue.hpp"
#include "framework/media_schemes.hpp"
#include "framework/web_window.hpp"

namespace framework {

// Only declared here; m_bridge holds it through unique_ptr, which is why the destructor below is
// declared rather than defaulted inline.
class Bridge;

// The GtkApplication-backed application and its AppHandle. Lives on the main thread; emit,
// listen and state are safe from any thread.
class AppImpl final : public AppHandle {
public:
    AppImpl(AppBuilder& builder, Context context, int argc, char** argv);
    // Must be defined where Bridge is complete, since unique_ptr<Bridge> needs the full type to
    // delete it.
    ~AppImpl() override;

    int run(RunEventHandler handler);

    const AppInfo& info() const override { return m_context.info; }
    StateRegistry& state() override { return *m_state; }
    void emit(std::string_view event, const json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const json& payload) override;
    void wait_for_event_room() override;
    bool runs_main_loop() const override { return true; }
    bool has_event_room(std::function<void()> resume) override;
    uint64_t listen(std::string event, EventListener listener) override;
    void unlisten(uint64_t id) override;
    std::shared_ptr<Window> get_window(std::string_view label) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    vorn::Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
    void on_menu_event(MenuEventHandler handler) override;
    bool has_menu(uint32_t rid) override;
    vorn::Result<void> popup_menu(uint32_t rid, const std::string& window_label,
        std::optional<LogicalPosition> position) override;
    void* build_native_menu(const std::vector<MenuItemSpec>& items) override;
    void exit(int code) override;
    void restart() override;

    // Called by windows.
    const Context& context() const { return m_context; }
    void window_event(WebWindow& window, WindowEvent& event);
    void page_load(WebWindow& window, PageLoadEvent event);
    void window_destroyed(const std::string& label);
    void menu_clicked(const std::string& id);
    WebKitWebView* main_web_view() const;

    // Menus built by pages.
    uint32_t add_menu(std::vector<MenuItemSpec> items);
    void remove_menu(uint32_t rid);
    // Changes label ("label" or "text"), "enabled" or "checked" of the item with the id.
    void update_menu_item(uint32_t rid, const std::string& id, const json& changes);
    void set_app_menu(uint32_t rid);
    // Returns by value, so callers get their own copy of the URLs and not a view into the member.
    std::vector<std::string> launch_urls() const { return m_launch_urls; }
    bool automation() const { return m_automation; }

private:
    // Static so they can be passed as plain C signal handlers; each one casts `self` back to the
    // AppImpl it was connected with.
    static void on_startup(GApplication*, gpointer self);
    static void on_activate(GApplication*, gpointer self);
    static void on_open(GApplication*, GFile**, gint, const gchar*, gpointer self);
    static gint on_command_line_options(GApplication*, GVariantDict*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

    void ready();
    void deliver_event(const std::string& target_label, std::string_view event, const json& payload);
    static gboolean drain_events(gpointer self);
    void schedule_event_drain();
    bool pages_behind();
    void event_batch_done(const std::string& label);
    std::shared_ptr<WebWindow> make_window(const WebWindow::Options& options);
    void run_event(RunEventKind kind, int code = 0);

    Context m_context;
    std::shared_ptr<StateRegistry> m_state;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::vector<std::pair<std::string, SchemeHandler>> m_schemes;
    std::vector<std::string> m_media_schemes;
    std::filesystem::path m_media_plugin_dir;
    std::vector<std::unique_ptr<SchemeSocketServer>> m_media_servers;
    PageLoadHandler m_page_load;
    SetupHook m_setup;
    std::vector<WindowEventHandler> m_window_event_handlers;
    InvokeHandler m_invoke_handler;
    RunEventHandler m_run_event_handler;
    std::vector<MenuEventHandler> m_menu_handlers;

    std::vector<std::string> m_args;
    GtkApplication* m_application = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    std::unique_ptr<Bridge> m_bridge;
    // The transparent comparator lets lookups such as get_window search with a string_view label
    // without building a std::string first.
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> m_windows;
    // Page-built menu resources, keyed by rid; add_menu hands out rids from m_next_menu, and
    // set_app_menu stores the application menu under key 0.
    std::map<uint32_t, std::vector<MenuItemSpec>> m_menus;
    // Starts at 1, so no rid from add_menu lands on key 0, which set_app_menu uses.
    uint32_t m_next_menu = 1;
    // At most one popup is kept; popup_menu destroys the previous one before building the next.
    GtkWidget* m_open_popup = nullptr;

    EventQueue m_events;
    // Readers on the main loop paused until the pages have room for events again.
    std::vector<std::function<void()>> m_room_waiters;
    // Event batches sent to each window's page and not yet run there.
    std::map<std::string, int, std::less<>> m_batches_in_flight;

    // Guards only m_listeners; the id counter below is atomic, so it needs no lock to hand out
    // ids.
    std::mutex m_listener_mutex;
    std::map<uint64_t, std::pair<std::string, EventListener>> m_listeners;
    std::atomic<uint64_t> m_next_listener { 1 };

    std::vector<std::string> m_launch_urls;
    bool m_automation = false;
    bool m_ready = false;
    bool m_main_loaded = false;
    // Weak so a waiting page does not keep its window alive; an expired entry means the window is
    // already gone.
    std::vector<std::weak_ptr<WebWindow>> m_deferred_pages;
    bool m_exiting = false;
    bool m_restart = false;
    int m_exit_code = 0;

    friend class Bridge;
};

} // namespace framework
