#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/window.hpp"

namespace framework {

class AppImpl;

// One GTK window holding one web view showing a compiled-in page. Main thread only; the
// window keeps a weak pointer back to the application and disconnects its handlers when destroyed.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    struct Options {
        std::string label;
        std::string page;
        std::string title;
        uint32_t width = 800;
        uint32_t height = 600;
        uint32_t min_width = 0;
        uint32_t min_height = 0;
        bool resizable = true;
        bool visible = true;
        bool decorations = true;
        bool hidden_title = false;
        bool overlay_title_bar = false;
        bool transparent = false;
        bool panel = false;
        bool drag_drop = true;
    };

    WebWindow(AppImpl& app, Options options, WebKitWebView* view);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    void attach(); // connects signals; called once the shared pointer exists

    const std::string& label() const override { return m_options.label; }
    void show() override;
    void hide() override;
    void set_focus() override;
    void unminimize() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    bool is_focused() const override;
    void set_title(const std::string& title) override;
    void set_position(PhysicalPosition position) override;
    std::optional<PhysicalPosition> outer_position() const override;
    std::optional<PhysicalSize> outer_size() const override;
    double scale_factor() const override;
    std::optional<Monitor> current_monitor() const override;
    std::optional<Monitor> primary_monitor() const override;
    std::vector<Monitor> available_monitors() const override;
    void navigate_to_page(const std::string& page) override;
    GtkWindow* native_window() const override { return GTK_WINDOW(m_window); }

    WebKitWebView* web_view() const { return m_view; }
    const std::string& page() const { return m_options.page; }

    // Events sent before the first page load finished wait here, so a page's start-up listeners
    // still hear what the shell said while it was loading. Taken once, at that load's end.
    bool hold_event(const std::string& event, const std::shared_ptr<std::string>& payload);
    std::vector<std::pair<std::string, std::shared_ptr<std::string>>> take_held_events();
    void start_dragging();
    bool destroyed() const { return m_window == nullptr; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_close(WebKitWebView*, gpointer self);
    static gboolean on_header_press(GtkWidget*, GdkEventButton*, gpointer self);

    AppImpl& m_app;
    Options m_options;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    void deliver_drop(std::vector<std::string> paths);

    bool m_drop_pending = false;
    GdkDragContext* m_drag_context = nullptr; // compared only, never dereferenced
    std::vector<std::string> m_drag_paths;
    bool m_visible = false;
    bool m_page_requested = false;
    bool m_first_load_done = false;
    std::vector<std::pair<std::string, std::shared_ptr<std::string>>> m_held_events;
};

std::optional<Monitor> monitor_of(GdkMonitor* monitor);

} // namespace framework
