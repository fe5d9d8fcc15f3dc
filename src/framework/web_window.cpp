/*
 * Wraps a GTK top-level window around one WebKit view and turns GTK and WebKit signals into the
 * application's window events. The constructor builds the widget tree from the options. attach
 * connects the handlers later, because several of them call shared_from_this and need the owning
 * shared pointer to exist. Sizes and positions cross this boundary in physical pixels, converted
 * with the window's integer scale factor. The window also holds events sent before the first page
 * load, gathers dropped file paths over two drag signals, and keeps navigation on the compiled-in
 * page origin.
 */
#include "framework/web_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

#include "framework/app_impl.hpp"
#include "framework/context.hpp"
#include "framework/log.hpp"
#include "framework/page_context_menu.hpp"

namespace framework {

// Converts GDK's logical geometry to physical pixels: at scale 2, a 1920x1080 monitor at (1920,0)
// becomes 3840x2160 at (3840,0). A null monitor gives nullopt.
std::optional<Monitor> monitor_of(GdkMonitor* monitor)
{
    if (!monitor)
        return std::nullopt;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    Monitor result;
    const char* model = gdk_monitor_get_model(monitor);
    result.name = model ? model : "";
    result.scale_factor = scale;
    result.position = { geometry.x * scale, geometry.y * scale };
    result.size = { static_cast<uint32_t>(geometry.width * scale), static_cast<uint32_t>(geometry.height * scale) };
    GdkRectangle workarea;
    gdk_monitor_get_workarea(monitor, &workarea);
    result.work_position = { workarea.x * scale, workarea.y * scale };
    // Negative work-area sizes are clamped to 0 before the unsigned cast, so they cannot wrap to
    // huge values.
    result.work_size = { static_cast<uint32_t>(std::max(workarea.width, 0) * scale),
        static_cast<uint32_t>(std::max(workarea.height, 0) * scale) };
    return result;
}

WebWindow::WebWindow(AppImpl& app, Options options, WebKitWebView* view)
    : m_app(app)
    , m_options(std::move(options))
    , m_view(view)
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), static_cast<int>(m_options.width),
        static_cast<int>(m_options.height));
    gtk_window_set_resizable(GTK_WINDOW(m_window), m_options.resizable);
    if (!m_options.decorations)
        gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);

    // An RGBA visual plus a transparent view background lets the desktop show through; without an
    // RGBA visual only the background is cleared.
    if (m_options.transparent) {
        gtk_widget_set_app_paintable(m_window, TRUE);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window)))
            gtk_widget_set_visual(m_window, visual);
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(m_view, &clear);
    }

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m_view));
    // The minimum size is requested on the overlay, so the window cannot shrink below it; it is
    // skipped when both minimums are zero.
    if (m_options.min_width || m_options.min_height)
        gtk_widget_set_size_request(overlay, static_cast<int>(m_options.min_width),
            static_cast<int>(m_options.min_height));
    if (m_options.overlay_title_bar) {
        // Client-side decorations without a title bar; a title-less header bar with the window
        // buttons lies over the page's top edge.
        GtkWidget* hidden = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // An empty box set as the titlebar keeps client-side decorations but shows no title bar of
        // its own.
        gtk_window_set_titlebar(GTK_WINDOW(m_window), hidden);
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
        // The colon puts all three window buttons at the left of the header bar.
        gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), "close,minimize,maximize:");
        gtk_widget_set_valign(header, GTK_ALIGN_START);
        gtk_widget_set_halign(header, GTK_ALIGN_START);
        gtk_style_context_add_class(gtk_widget_get_style_context(header), "vorn-overlay-titlebar");
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
            ".vorn-overlay-titlebar { background: transparent; box-shadow: none; border: none; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(header), GTK_STYLE_PROVIDER(css),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The style context keeps its own reference to the provider, so the local one is released
        // here.
        g_object_unref(css);
        gtk_widget_add_events(header, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(header, "button-press-event", G_CALLBACK(on_header_press), this);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), header);
        gtk_widget_show(header);
    }
    // Panel windows stay above others, appear on every workspace, stay out of the taskbar and
    // pager, and offer no close button.
    if (m_options.panel) {
        gtk_window_set_keep_above(GTK_WINDOW(m_window), TRUE);
        gtk_window_stick(GTK_WINDOW(m_window));
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(m_window), TRUE);
        gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_deletable(GTK_WINDOW(m_window), FALSE);
    }
    gtk_container_add(GTK_CONTAINER(m_window), overlay);
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_widget_show(overlay);
}

WebWindow::~WebWindow()
{
    if (m_window) {
        // Handlers are disconnected before destroying the widget, so the "destroy" signal does not
        // call on_destroy on an object being destructed. After on_destroy has run, m_window is
        // null and this is skipped.
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(m_window);
    }
}

void WebWindow::attach()
{
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "close", G_CALLBACK(on_close), this);
    trim_page_context_menu(m_view);
    if (m_options.drag_drop) {
        g_signal_connect(m_view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data), this);
    }
}

void WebWindow::show()
{
    // The page loads lazily on the first show, unless navigate_to_page already requested one.
    if (!m_page_requested)
        navigate_to_page(m_options.page);
    m_visible = true;
    gtk_widget_show(m_window);
}

void WebWindow::hide()
{
    m_visible = false;
    gtk_widget_hide(m_window);
}

void WebWindow::set_focus()
{
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    guint32 time = GDK_CURRENT_TIME;
    // On X11 a real server timestamp is passed to the present request; other backends use
    // GDK_CURRENT_TIME.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(GTK_WINDOW(m_window), time);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void WebWindow::unminimize()
{
    gtk_window_deiconify(GTK_WINDOW(m_window));
}

bool WebWindow::is_visible() const
{
    // Both queries answer false once the window has been destroyed and m_window is null.
    return m_window && gtk_widget_get_visible(m_window);
}

bool WebWindow::is_minimized() const
{
    GdkWindow* gdk_window = m_window ? gtk_widget_get_window(m_window) : nullptr;
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}

bool WebWindow::is_focused() const
{
    return m_window && gtk_window_is_active(GTK_WINDOW(m_window));
}

void WebWindow::set_title(const std::string& title)
{
    gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

void WebWindow::set_position(PhysicalPosition position)
{
    // Physical pixels are divided by the scale: (200,100) at scale 2 moves the window to logical
    // (100,50).
    double scale = scale_factor();
    gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(position.x / scale), static_cast<int>(position.y / scale));
}

std::optional<PhysicalPosition> WebWindow::outer_position() const
{
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    double scale = scale_factor();
    return PhysicalPosition { static_cast<int32_t>(x * scale), static_cast<int32_t>(y * scale) };
}

std::optional<PhysicalSize> WebWindow::outer_size() const
{
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    double scale = scale_factor();
    return PhysicalSize { static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale) };
}

double WebWindow::scale_factor() const
{
    return m_window ? gtk_widget_get_scale_factor(m_window) : 1.0;
}

std::optional<Monitor> WebWindow::current_monitor() const
{
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    // Before the window is realized there is no GdkWindow, so the primary monitor is reported
    // instead.
    if (gdk_window)
        return monitor_of(gdk_display_get_monitor_at_window(display, gdk_window));
    return primary_monitor();
}

std::optional<Monitor> WebWindow::primary_monitor() const
{
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // With no primary monitor the first one stands in; with no monitors at all monitor_of receives
    // null and returns nullopt.
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor_of(monitor);
}

std::vector<Monitor> WebWindow::available_monitors() const
{
    std::vector<Monitor> monitors;
    GdkDisplay* display = gtk_widget_get_display(m_window);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (auto monitor = monitor_of(gdk_display_get_monitor(display, i)))
            monitors.push_back(*monitor);
    }
    return monitors;
}

void WebWindow::navigate_to_page(const std::string& page)
{
    m_page_requested = true;
    std::string path = page;
    // The page name becomes an absolute path under page_origin: "about" becomes "/about", and ""
    // becomes "/".
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    webkit_web_view_load_uri(m_view, (std::string(page_origin) + path).c_str());
}

bool WebWindow::hold_event(const std::string& event, const std::shared_ptr<std::string>& payload)
{
    constexpr size_t max_held_events = 256;
    // Once take_held_events has run, nothing more is held, and false tells the caller to deliver
    // the event directly.
    if (m_first_load_done)
        return false;
    // Beyond 256 held events, further events are dropped but still reported as held.
    if (m_held_events.size() < max_held_events)
        m_held_events.emplace_back(event, payload);
    return true;
}

std::vector<std::pair<std::string, std::shared_ptr<std::string>>> WebWindow::take_held_events()
{
    // Marks the first load as done before handing the events over, so later events skip the queue.
    m_first_load_done = true;
    return std::exchange(m_held_events, {});
}

void WebWindow::start_dragging()
{
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The move starts from the pointer's current root position, as if button 1 had been pressed
    // there.
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), 1, x, y, GDK_CURRENT_TIME);
}

gboolean WebWindow::on_header_press(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    // Only a single press of the primary button starts a move; double clicks and other buttons
    // fall through to GTK.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
        return FALSE;
    gtk_window_begin_move_drag(GTK_WINDOW(self->m_window), 1, static_cast<int>(event->x_root),
        static_cast<int>(event->y_root), event->time);
    return TRUE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    // The extra reference keeps the window alive while the application handles the event, even if
    // the handler drops its own reference.
    auto keep = self->shared_from_this();
    WindowEvent event { WindowEventKind::CloseRequested };
    self->m_app.window_event(*self, event);
    // Returning TRUE stops GTK's default handling, which would otherwise destroy the window.
    return event.prevent_close ? TRUE : FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    auto keep = self->shared_from_this();
    WindowEvent event { WindowEventKind::Focused };
    self->m_app.window_event(*self, event);
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    auto keep = self->shared_from_this();
    WindowEvent event { WindowEventKind::Unfocused };
    self->m_app.window_event(*self, event);
    return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    WindowEvent event { WindowEventKind::Destroyed };
    self->m_app.window_event(*self, event);
    // m_window is cleared after the view's handlers are disconnected and before the application is
    // told, so destroyed() already reports true and the destructor does not destroy the widget
    // again.
    g_signal_handlers_disconnect_by_data(self->m_view, self);
    self->m_window = nullptr;
    self->m_app.window_destroyed(self->m_options.label);
}

namespace {

std::vector<std::string> file_paths_of(GtkSelectionData* selection)
{
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (!uris)
        return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

} // namespace

// Files dropped on a window go to the window-event handler and to the window's page as
// "vorn://drag-drop"; the web view itself never opens them.
gboolean WebWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    // Data already fetched during the motion for this same drag is delivered at once, without
    // asking GTK for it again.
    if (self->m_drag_context == context && !self->m_drag_paths.empty()) {
        self->deliver_drop(std::exchange(self->m_drag_paths, {}));
        self->m_drag_context = nullptr;
        gtk_drag_finish(context, TRUE, FALSE, time);
        return TRUE;
    }
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        // Only drags offering "text/uri-list" count as file drops; the data is requested, and
        // on_drag_data finishes the drop.
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list) {
            self->m_drop_pending = true;
            gtk_drag_get_data(widget, context, uri_list, time);
            return TRUE;
        }
    }
    return FALSE; // not files: the web view handles it
}

void WebWindow::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
    guint time, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    auto paths = file_paths_of(selection);
    if (!self->m_drop_pending) {
        // Data asked for while the drag moves over the view: kept for the drop.
        self->m_drag_context = context;
        self->m_drag_paths = std::move(paths);
        return;
    }
    self->m_drop_pending = false;
    // The drop succeeds only when at least one URI converted to a local file path; delete is
    // FALSE, so the source keeps its files.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty())
        self->deliver_drop(std::move(paths));
    // Stops the web view's own handler from receiving the data, so it never opens the files.
    g_signal_stop_emission_by_name(self->m_view, "drag-data-received");
}

void WebWindow::deliver_drop(std::vector<std::string> paths)
{
    // Keeps the window alive while the handler and the page message are dispatched.
    auto keep = shared_from_this();
    WindowEvent event { WindowEventKind::DragDrop };
    event.paths = std::move(paths);
    m_app.window_event(*this, event);
    // The page receives the paths read back from the event after the handler has seen it.
    m_app.emit_to(m_options.label, "vorn://drag-drop", { { "paths", event.paths } });
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    if (load_event == WEBKIT_LOAD_STARTED)
        self->m_app.page_load(*self, PageLoadEvent::Started);
    else if (load_event == WEBKIT_LOAD_FINISHED) {
        logger("vorn_lib::framework")->debug("page loaded: {} {}", self->m_options.label,
            webkit_web_view_get_uri(self->m_view) ? webkit_web_view_get_uri(self->m_view) : "");
        self->m_app.page_load(*self, PageLoadEvent::Finished);
    }
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
    gpointer data)
{
    // Only navigation and new-window decisions are inspected; all other decisions keep WebKit's
    // default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(navigation);
    std::string uri = webkit_uri_request_get_uri(request);
    // A URI counts as the app's own only when it starts with page_origin followed by "/".
    bool own = uri.rfind(std::string(page_origin) + "/", 0) == 0;
    bool main_frame = webkit_navigation_action_is_redirect(navigation) || type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    // Any new-window request is refused. A main-frame navigation is refused unless it stays on the
    // page origin or goes to "about:blank".
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (main_frame && !own && uri != "about:blank")) {
        // Pages stay on the compiled-in front end; other origins open through the opener's rules.
        logger("vorn_lib")->warn("拒绝导航到 {}", uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    // Returning null refuses every window a page asks to open.
    return nullptr; // no page opens windows of its own
}

void WebWindow::on_close(WebKitWebView*, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    // A page calling window.close() destroys the GTK window, which then runs on_destroy.
    if (self->m_window)
        gtk_widget_destroy(self->m_window);
}

} // namespace framework
