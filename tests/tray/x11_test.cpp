// Needs an X display (run under xvfb-run): the real key grab, tray icon, clipboard and panel hints.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include "fake_app.hpp"
#include "framework/main_thread.hpp"
#include "platform/clipboard.hpp"
#include "platform/panel_window.hpp"
#include "platform/status_icon.hpp"
#include "tray/global_shortcut.hpp"
#include "tray/tray_commands.hpp"
#include "tray/tray_icon_png.hpp"

using namespace vorn_lib;
using vorn::json;

namespace {

// Runs the main loop until the condition holds or the time is up: as long as every other wait, since a
// loaded machine may take seconds to deliver a key press.
template <typename F>
bool pump_until(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) { }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Runs a program to its end while the main loop keeps serving X events.
void run_and_pump(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    bool spawned = g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, &error);
    ASSERT_TRUE(spawned) << (error ? error->message : "");
    int status = 0;
    pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    g_spawn_close_pid(pid);
}

// Every warning and critical logged in any domain (GLib, GDK, GTK), as printed; each is still printed.
std::vector<std::string>& complaints()
{
    static std::vector<std::string> logged;
    return logged;
}

GLogWriterOutput record_complaints(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
        char* text = g_log_writer_format_fields(level, fields, count, FALSE);
        complaints().emplace_back(text);
        g_free(text);
    }
    return g_log_writer_default(level, fields, count, data);
}

// The window whose class name is `name` at or under `window`, or None.
Window find_window_of_class(Display* display, Window window, const char* name)
{
    XClassHint hint {};
    if (XGetClassHint(display, window, &hint)) {
        bool found = hint.res_name && std::strcmp(hint.res_name, name) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (found)
            return window;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return None;
    Window found = None;
    for (unsigned i = 0; i < count && found == None; ++i)
        found = find_window_of_class(display, children[i], name);
    if (children)
        XFree(children);
    return found;
}

// Whether the X server shows the icon's window (class `name`) mapped inside a tray. It maps the window
// last in a dock, so once it is viewable a round trip has brought GDK every event of the dock, and the
// main loop has handled them: whatever GTK logs for a dock is logged by then.
bool icon_window_docked(const char* name)
{
    GdkDisplay* gdk_display = gdk_display_get_default();
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);
    Window window = find_window_of_class(display, DefaultRootWindow(display), name);
    XWindowAttributes attributes {};
    bool viewable = window != None && XGetWindowAttributes(display, window, &attributes)
        && attributes.map_state == IsViewable;
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (!viewable)
        return false;
    XSync(display, False);
    while (g_main_context_iteration(nullptr, FALSE)) { }
    return true;
}

// The app handle of the key handler is set once per process, so one app serves every test here.
FakeApp& shortcut_app()
{
    static FakeApp* app = [] {
        auto* made = new FakeApp;
        made->monitors = { framework::Monitor { "screen", { 0, 0 }, { 1280, 800 }, 1 } };
        return made;
    }();
    return *app;
}

class X11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool writer_set = false;
        if (!writer_set)
            g_log_set_writer_func(record_complaints, nullptr, nullptr);
        writer_set = true;
        gtk_init(nullptr, nullptr);
        framework::set_main_thread();
    }
};

size_t count_events(FakeApp& app, const std::string& name)
{
    size_t n = 0;
    for (const auto& e : app.events)
        n += e.name == name;
    return n;
}

} // namespace

TEST_F(X11, ShortcutPressTogglesThePanelAndOffReleasesIt)
{
    auto& app = shortcut_app();
    EXPECT_EQ(*tray::tray_set_hotkey(app, " Alt+Shift+D "), json::parse(R"({"ok":true,"preset":"alt+shift+d"})"));
    run_and_pump({ "xdotool", "key", "alt+shift+d" });
    ASSERT_TRUE(pump_until([&] { return count_events(app, "tray_opened") == 1; }));
    EXPECT_TRUE(app.window("tray")->visible);

    run_and_pump({ "xdotool", "key", "alt+shift+d" });
    ASSERT_TRUE(pump_until([&] { return count_events(app, "tray_hidden") == 1; }));
    EXPECT_FALSE(app.window("tray")->visible);

    EXPECT_EQ(*tray::tray_set_hotkey(app, "OFF"), json::parse(R"({"ok":true,"preset":"off"})"));
    run_and_pump({ "xdotool", "key", "alt+shift+d" });
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(count_events(app, "tray_opened"), 1u);
}

TEST_F(X11, ShortcutHeldByAnotherClientIsRefusedAndThePreviousKept)
{
    auto& app = shortcut_app();
    ASSERT_TRUE(tray::tray_set_hotkey(app, "ctrl+alt+t"));

    // Another X client grabs Alt+space first.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode space = XKeysymToKeycode(other, XK_space);
    XGrabKey(other, space, Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    auto refused = tray::tray_set_hotkey(app, "alt+space");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "快捷键可能已被其他应用占用");

    size_t opened = count_events(app, "tray_opened");
    run_and_pump({ "xdotool", "key", "ctrl+alt+t" });
    EXPECT_TRUE(pump_until([&] { return count_events(app, "tray_opened") == opened + 1; }));

    XCloseDisplay(other);
    EXPECT_EQ(*tray::tray_set_hotkey(app, "alt+space"), json::parse(R"({"ok":true,"preset":"alt+space"})"));
    EXPECT_EQ(*tray::tray_set_hotkey(app, "none"), json::parse(R"({"ok":true,"preset":"off"})"));
}

TEST_F(X11, UnsupportedPresetChangesNothing)
{
    auto& app = shortcut_app();
    auto rejected = tray::tray_set_hotkey(app, "  CMD+ALT+K ");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), "不支持的快捷键组合：  CMD+ALT+K ");
}

// The icon docks without a word from GTK, whether the tray or the icon comes first; it is shown only
// once the bus has answered that no StatusNotifierItem watcher runs.
TEST_F(X11, TrayIconDocksQuietlyAndReportsItsRectangle)
{
    GPid trayer = 0;
    const char* argv[] = { "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
        "--heighttype", "pixel", "--height", "24", "--SetDockType", "true", "--transparent", "false", nullptr };
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &trayer,
            nullptr))
        GTEST_SKIP() << "trayer is not installed";

    size_t complained = complaints().size();
    std::vector<std::string> clicked;
    platform::StatusIconOptions options;
    options.id = "main-tray";
    options.title = "Vorn";
    options.tooltip = "Vorn";
    options.png = tray::tray_icon_png;
    options.menu = { { "quick", "快速查词" }, {}, { "quit", "退出 Vorn" } };
    options.on_menu_item = [&](const std::string& id) { clicked.push_back(id); };
    auto icon = platform::StatusIcon::create(std::move(options));
    ASSERT_TRUE(icon) << icon.error();
    std::optional<platform::StatusIconGeometry> geometry;
    bool docked = pump_until(
        [&] {
            geometry = (*icon)->geometry();
            return (*icon)->is_embedded() && geometry && geometry->width > 1 && icon_window_docked("main-tray");
        },
        std::chrono::milliseconds(60000));
    if (docked) {
        EXPECT_GE(geometry->x, 1280 - 120 - geometry->width);
        EXPECT_EQ(std::vector<std::string>(complaints().begin() + complained, complaints().end()),
            std::vector<std::string>());
    }
    EXPECT_TRUE((*icon)->set_item_label("quick", "Quick Lookup"));
    EXPECT_EQ((*icon)->item_label("quick"), std::optional<std::string>("Quick Lookup"));
    EXPECT_FALSE((*icon)->set_item_label("missing", "x"));
    icon->reset();
    kill(trayer, SIGTERM);
    waitpid(trayer, nullptr, 0);
    EXPECT_TRUE(docked) << "the icon never sat in the tray";
}

TEST_F(X11, BrokenIconBytesAreAnError)
{
    const uint8_t garbage[] = { 1, 2, 3 };
    EXPECT_FALSE(platform::decode_png(garbage));
    auto pixbuf = platform::decode_png(tray::tray_icon_png);
    ASSERT_TRUE(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf->get()), 44);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf->get()));
}

TEST_F(X11, ClipboardTextIsRead)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "  你好 world \n", -1);
    EXPECT_EQ(platform::read_clipboard_text(), std::optional<std::string>("  你好 world \n"));
    gtk_clipboard_clear(clipboard);
}

TEST_F(X11, AnImageOnlyClipboardHasNoText)
{
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    gdk_pixbuf_fill(image, 0x336699ff);
    gtk_clipboard_set_image(clipboard, image);
    g_object_unref(image);
    ASSERT_TRUE(gtk_clipboard_wait_is_image_available(clipboard));
    auto text = platform::read_clipboard_text();
    EXPECT_EQ(text, std::nullopt);
    EXPECT_TRUE(tray::clipboard_answer(text).is_null());
    gtk_clipboard_clear(clipboard);
}

TEST_F(X11, PanelAdjustmentsSetTheWindowHints)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    ASSERT_TRUE(platform::apply_panel_adjustments(GTK_WINDOW(window)));
    EXPECT_EQ(gtk_window_get_type_hint(GTK_WINDOW(window)), GDK_WINDOW_TYPE_HINT_UTILITY);
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window)));
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(GTK_WINDOW(window)));
    EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(window)));
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(window)));
    gtk_widget_destroy(window);
    EXPECT_FALSE(platform::apply_panel_adjustments(nullptr));
}
