/*
 * Drives the tray, window, menu, deep-link and update handlers against FakeApp and checks what
 * they do to windows, events, stored state and the exit code. Each test gets a fixture that marks
 * the current thread as the main thread and registers fresh TrayState, TrayMode, PendingDeepLinks
 * and Allowed objects in the app's state registry. The handlers find these objects through the
 * registry, and the test keeps its own shared_ptr to inspect them. The fixture also sets one
 * 1280×800 monitor at scale 1 and adds a visible "main" window. Tests that need the panel add a
 * "tray" window themselves, or let the handler create it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_events/app_events.hpp"
#include "deep_link/deep_links.hpp"
#include "fake_app.hpp"
#include "framework/main_thread.hpp"
#include "grants/allowed.hpp"
#include "tray/tray_commands.hpp"
#include "tray/tray_mode.hpp"
#include "tray/tray_panel.hpp"
#include "tray/tray_state.hpp"

using namespace vorn_lib;
using namespace vorn_lib::tray;
using vorn::json;
using Strings = std::vector<std::string>;

namespace {

framework::Monitor screen(uint32_t w, uint32_t h, double scale)
{
    framework::Monitor m;
    m.size = { w, h };
    m.scale_factor = scale;
    return m;
}

// Captures each menu label by its item id so tests can read back what the handlers set.
class RecordingLabels : public TrayMenuLabels {
public:
    void set_label(TrayMenuItem item, const std::string& label) override
    {
        labels[std::string(tray_menu_id(item))] = label;
    }
    std::map<std::string, std::string> labels;
};

class Handlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Marks this thread as the main thread before any handler runs.
        framework::set_main_thread();
        app.state().manage(tray_state);
        app.state().manage(mode);
        app.state().manage(pending);
        app.state().manage(allowed);
        // Set before add_window because each window copies the monitor list when it is made.
        app.monitors = { screen(1280, 800, 1) };
        main = app.add_window("main");
    }

    // Builds the expected tray_navigate payload, with a null ask and the route or null.
    json navigate_payload(const std::optional<std::string>& route)
    {
        return json { { "ask", nullptr }, { "route", route ? json(*route) : json(nullptr) } };
    }

    FakeApp app;
    std::shared_ptr<TrayState> tray_state = std::make_shared<TrayState>();
    std::shared_ptr<TrayMode> mode = std::make_shared<TrayMode>();
    std::shared_ptr<PendingDeepLinks> pending = std::make_shared<PendingDeepLinks>();
    std::shared_ptr<Allowed> allowed = std::make_shared<Allowed>();
    std::shared_ptr<FakeWindow> main;
};

} // namespace

TEST_F(Handlers, MenuItemsNavigateTheMainWindow)
{
    struct Case {
        const char* id;
        std::optional<std::string> route;
    };
    // Each tray menu id maps to one route string sent in tray_navigate. The "update" entry sends a
    // marker rather than a page path.
    const Case cases[] = {
        { "dict", "/dict" },
        { "words", "/words" },
        { "review", "/review?run=1" },
        { "import", "/?compose=1" },
        { "update", "__update__" },
        { "settings", "/settings" },
    };
    for (const auto& c : cases) {
        app.events.clear();
        // Starting minimised and hidden shows that every navigating item also restores the main
        // window.
        main->minimized = true;
        main->visible = false;
        on_menu_event(app, c.id);
        EXPECT_TRUE(main->visible) << c.id;
        EXPECT_FALSE(main->minimized) << c.id;
        ASSERT_EQ(app.events.size(), 1u) << c.id;
        EXPECT_EQ(app.events[0].name, "tray_navigate");
        EXPECT_EQ(app.events[0].payload, navigate_payload(c.route));
        // Compares the dumped text as well, so the key order is pinned down: "ask" comes before
        // "route".
        EXPECT_EQ(app.events[0].payload.dump(), R"({"ask":null,"route":")" + *c.route + R"("})");
    }
}

TEST_F(Handlers, MenuOpenShowsWithoutEventAndUnknownIdsDoNothing)
{
    main->minimized = true;
    on_menu_event(app, "open");
    // "open" restores the window in the order unminimize, show, focus and emits no navigation
    // event.
    EXPECT_EQ(main->calls, (Strings { "unminimize", "show", "focus" }));
    EXPECT_TRUE(app.events.empty());
    main->calls.clear();
    // Ids must match exactly. A different case, trailing whitespace, another window's label or an
    // empty id all do nothing.
    for (const char* id : { "Open", "open ", "tray", "" })
        on_menu_event(app, id);
    EXPECT_TRUE(main->calls.empty());
    EXPECT_TRUE(app.events.empty());
    EXPECT_FALSE(app.exit_code);
}

TEST_F(Handlers, MenuQuitExitsWithZero)
{
    on_menu_event(app, "quit");
    EXPECT_EQ(app.exit_code, 0);
}

TEST_F(Handlers, MenuQuickOpensThePanelWithoutAnchor)
{
    // Panel size 392×520 is logical. At scale 2 it is 784 px wide, and with no icon anchor it is
    // centred: x = (2880 − 784) / 2 = 1048.
    app.monitors = { screen(2880, 1800, 2) };
    on_menu_event(app, "quick");
    ASSERT_EQ(app.created.size(), 1u);
    const auto& options = app.created[0];
    EXPECT_EQ(options.label, "tray");
    EXPECT_EQ(options.page, "tray.html");
    EXPECT_EQ(options.title, "Vorn");
    EXPECT_EQ(options.width, 392u);
    EXPECT_EQ(options.height, 520u);
    EXPECT_FALSE(options.resizable);
    EXPECT_FALSE(options.visible);
    EXPECT_TRUE(options.panel);
    EXPECT_TRUE(options.hidden_title);
    auto* panel = app.window("tray");
    // The panel is created hidden, moved, then shown and focused, so it never appears at its old
    // position.
    EXPECT_EQ(panel->calls, (Strings { "move", "show", "focus" }));
    EXPECT_EQ(panel->position->x, 1048);
    EXPECT_EQ(panel->position->y, 72);
    ASSERT_EQ(app.event_names(), (Strings { "tray_opened" }));
    // tray_opened carries the stored update state, which is all null until an update sync.
    EXPECT_EQ(app.events[0].payload.dump(), R"({"update":{"ratio":null,"stage":null,"version":null}})");
}

TEST_F(Handlers, PanelWithoutMonitorsStaysWhereItWas)
{
    app.monitors.clear();
    show_tray_panel(app, PhysicalRect { 10, 0, 20, 20 });
    // With no monitors there is no placement, so no "move" is recorded, but the panel is still
    // shown and tray_opened is sent.
    EXPECT_EQ(app.window("tray")->calls, (Strings { "show", "focus" }));
    EXPECT_EQ(app.event_names(), (Strings { "tray_opened" }));
}

TEST_F(Handlers, ClosingMainHidesWhileKeepRunning)
{
    framework::WindowEvent close { framework::WindowEventKind::CloseRequested };
    on_window_event(app, *main, close);
    // Keep-running mode is on by default, so closing the main window is prevented and the window
    // is only hidden.
    EXPECT_TRUE(close.prevent_close);
    EXPECT_FALSE(main->visible);
    EXPECT_FALSE(app.exit_code);

    // With keep-running off, the close is allowed and the app exits with code 0.
    mode->keep_running.set(false);
    framework::WindowEvent second { framework::WindowEventKind::CloseRequested };
    on_window_event(app, *main, second);
    EXPECT_FALSE(second.prevent_close);
    EXPECT_EQ(app.exit_code, 0);
}

TEST_F(Handlers, PanelFocusLossHidesWithStampUnlessPinned)
{
    auto panel = app.add_window("tray", true);
    framework::WindowEvent blur { framework::WindowEventKind::Unfocused };

    // A pinned panel stays open and sends nothing when it loses focus.
    tray_state->pinned.set(true);
    on_window_event(app, *panel, blur);
    EXPECT_TRUE(panel->visible);
    EXPECT_TRUE(app.events.empty());

    tray_state->pinned.set(false);
    on_window_event(app, *panel, blur);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(app.event_names(), (Strings { "tray_hidden" }));
    EXPECT_EQ(app.events[0].payload, json::object());
    // Hiding on focus loss records hidden_at, which icon clicks use to ignore a click made right
    // after it.
    EXPECT_TRUE(tray_state->hidden_at.get());

    // Already hidden: no second tray_hidden.
    app.events.clear();
    on_window_event(app, *panel, blur);
    EXPECT_TRUE(app.events.empty());
}

TEST_F(Handlers, PanelCloseHidesWithoutStampAndDropsAreIgnored)
{
    auto panel = app.add_window("tray", true);
    framework::WindowEvent close { framework::WindowEventKind::CloseRequested };
    // A close request on the panel is prevented and only hides it. Unlike focus loss it leaves no
    // stamp.
    on_window_event(app, *panel, close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(tray_state->hidden_at.get());

    framework::WindowEvent drop { framework::WindowEventKind::DragDrop, { "/tmp/x" } };
    // Files dropped on the panel are not granted.
    on_window_event(app, *panel, drop);
    EXPECT_EQ(allowed->size(), 0u);
}

TEST_F(Handlers, DropOnMainGrantsLossyTextsAtOnce)
{
    // The second path holds the byte FF, which is not valid UTF-8.
    framework::WindowEvent drop { framework::WindowEventKind::DragDrop, { "/tmp/a.txt", "/tmp/b\xFF.txt" } };
    int lookups = app.state_lookups;
    on_window_event(app, *main, drop);
    // The registration task looks up Allowed and the Core (absent here) and ends; wait for it so it
    // does not outlive the app.
    for (int i = 0; i < 500 && app.state_lookups < lookups + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(app.state_lookups, lookups + 2);
    EXPECT_TRUE(allowed->contains("/tmp/a.txt"));
    // The path is granted in its lossy UTF-8 form, with FF replaced by U+FFFD, and the raw byte
    // form is not granted.
    EXPECT_TRUE(allowed->contains("/tmp/b\xEF\xBF\xBD.txt"));
    EXPECT_FALSE(allowed->contains("/tmp/b\xFF.txt"));
}

TEST_F(Handlers, IconClickRightAfterFocusLossHideIsSwallowed)
{
    auto panel = app.add_window("tray", true);
    TrayIconEvent click;
    click.rect = PhysicalRect { 600, 0, 24, 24 };

    // Hides with a stamp, as focus loss does when the user clicks the icon.
    hide_tray_panel(app, HideStamp::With);
    // A click within 260 ms of the stamp is swallowed. It clears the stamp and stores the icon
    // rect, and the panel stays hidden.
    on_tray_icon_event(app, click);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(tray_state->hidden_at.get());
    EXPECT_TRUE(tray_state->icon_rect.get());

    on_tray_icon_event(app, click);
    EXPECT_TRUE(panel->visible);
    // Centred under the icon: the icon's centre is 600 + 12 = 612, minus half the 392-px panel
    // gives 416. y = 30 is 6 px below the icon's bottom edge at 24.
    EXPECT_EQ(panel->position->x, 416);
    EXPECT_EQ(panel->position->y, 30);

    // A click while the panel is open hides it.
    on_tray_icon_event(app, click);
    EXPECT_FALSE(panel->visible);

    // A stamp older than 260 ms no longer stands in the way.
    tray_state->hidden_at.set(std::chrono::steady_clock::now() - std::chrono::milliseconds(300));
    on_tray_icon_event(app, click);
    EXPECT_TRUE(panel->visible);
}

TEST_F(Handlers, OnlyLeftClicksOnReleaseToggleThePanel)
{
    TrayIconEvent right;
    right.button = TrayIconEvent::Button::Right;
    TrayIconEvent press;
    press.state = TrayIconEvent::ButtonState::Down;
    TrayIconEvent enter;
    enter.kind = TrayIconEvent::Kind::Enter;
    // Each event differs from a default one in a single field: the right button, a press rather
    // than a release, or an enter rather than a click. None of them creates the panel.
    for (const auto& event : { right, press, enter })
        on_tray_icon_event(app, event);
    EXPECT_TRUE(app.created.empty());
}

TEST_F(Handlers, HideWithStampWithoutPanelOnlyStamps)
{
    // With no panel window there is nothing to hide and no tray_hidden event, but the stamp is
    // still set.
    hide_tray_panel(app, HideStamp::With);
    EXPECT_TRUE(tray_state->hidden_at.get());
    EXPECT_TRUE(app.events.empty());
}

TEST_F(Handlers, ReopenShowsMainOnlyWhenHiddenOrMinimised)
{
    framework::RunEvent reopen { framework::RunEventKind::Reopen };
    // The main window is visible and not minimised, so reopen leaves it alone.
    on_run_event(app, reopen);
    EXPECT_TRUE(main->calls.empty());
    main->visible = false;
    on_run_event(app, reopen);
    EXPECT_EQ(main->calls, (Strings { "unminimize", "show", "focus" }));

    // Minimised still counts as visible to GTK.
    main->calls.clear();
    main->visible = true;
    main->minimized = true;
    on_run_event(app, reopen);
    EXPECT_EQ(main->calls, (Strings { "unminimize", "show", "focus" }));
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(app.events.empty());
}

TEST_F(Handlers, TrayOpenMainHidesThePanelUnlessPinned)
{
    auto panel = app.add_window("tray", true);
    tray_state->pinned.set(true);
    // Returns {"ok":true}. A pinned panel stays visible and no event is sent.
    EXPECT_EQ(*tray_open_main(app, *tray_state, std::nullopt, std::nullopt), json({ { "ok", true } }));
    EXPECT_TRUE(panel->visible);
    EXPECT_TRUE(app.events.empty());

    tray_state->pinned.set(false);
    // An empty route is sent as "" rather than null. When not pinned, the panel is hidden after
    // tray_navigate is emitted.
    tray_open_main(app, *tray_state, std::string(""), std::nullopt);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(app.event_names(), (Strings { "tray_navigate", "tray_hidden" }));
    EXPECT_EQ(app.events[0].payload.dump(), R"({"ask":null,"route":""})");

    app.events.clear();
    // An ask with no route sends the text as ask and a null route.
    navigate_main_window(app, std::nullopt, std::string("hello"));
    EXPECT_EQ(app.events[0].payload.dump(), R"({"ask":"hello","route":null})");
}

TEST_F(Handlers, SyncUpdateRelabelsAndEmitsOnlyWithAPanel)
{
    auto labels = std::make_shared<RecordingLabels>();
    tray_state->menu_items.set(TrayMenuItems { labels });
    // With no panel window the update label is still set, in the default language because lang is
    // null, but no event is emitted.
    tray_sync_update(app, *tray_state, "0.2.3", "ready", std::nullopt, std::nullopt);
    EXPECT_EQ(labels->labels["update"], "重启以更新 Vorn 0.2.3…");
    EXPECT_TRUE(app.events.empty());

    app.add_window("tray", false);
    tray_sync_update(app, *tray_state, "0.2.3", "downloading", 0.35, std::string("en"));
    EXPECT_EQ(labels->labels["update"], "Downloading Vorn 0.2.3…");
    ASSERT_EQ(app.event_names(), (Strings { "tray_update" }));
    // With a panel, tray_update carries version, stage and ratio, and the same JSON is stored for
    // tray_get_update.
    EXPECT_EQ(app.events[0].payload, json::parse(R"({"version":"0.2.3","stage":"downloading","ratio":0.35})"));
    EXPECT_EQ(*tray_get_update(*tray_state), app.events[0].payload);

    // All nulls reset the label to its check-for-updates text and null the stored state.
    tray_sync_update(app, *tray_state, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(labels->labels["update"], "检查更新…");
    EXPECT_EQ(tray_get_update(*tray_state)->dump(), R"({"ratio":null,"stage":null,"version":null})");
}

TEST_F(Handlers, UpdateSummaryRelabelsAllNineItems)
{
    auto labels = std::make_shared<RecordingLabels>();
    tray_state->menu_items.set(TrayMenuItems { labels });
    // One summary call relabels all nine menu items. With zero due the review label has no count.
    tray_update_summary(app, *tray_state, 0, std::string("en"));
    EXPECT_EQ(labels->labels.size(), 9u);
    EXPECT_EQ(labels->labels["review"], "Review");
    EXPECT_EQ(labels->labels["quit"], "Quit Vorn");
    tray_update_summary(app, *tray_state, 12, std::nullopt);
    // A null lang falls back to the Chinese labels, and a nonzero count is added to the review
    // label.
    EXPECT_EQ(labels->labels["review"], "开始复习（12 张待复习）");
    EXPECT_EQ(labels->labels["dict"], "词典");
    EXPECT_EQ(labels->labels["update"], "检查更新…");

    // A later sync without lang relabels only the update item, in Chinese.
    tray_update_summary(app, *tray_state, 3, std::string("en"));
    tray_sync_update(app, *tray_state, "1.0.0", "available", std::nullopt, std::nullopt);
    EXPECT_EQ(labels->labels["update"], "发现新版本 1.0.0…");
    EXPECT_EQ(labels->labels["review"], "Review (3 due)");
}

TEST_F(Handlers, PinnedAndKeepRunningAreStored)
{
    // Each setter stores the value and returns the JSON shown.
    EXPECT_EQ(tray_set_pinned(*tray_state, true)->dump(), R"({"ok":true,"pinned":true})");
    EXPECT_TRUE(tray_state->pinned.get());
    EXPECT_EQ(window_set_tray_mode(*mode, false)->dump(), R"({"ok":true})");
    EXPECT_FALSE(mode->keep_running.get());
}

TEST_F(Handlers, ThemeEventOnlyWithAPanel)
{
    // tray_theme is emitted only when a tray window exists, whether shown or hidden.
    tray_sync_theme(app, "auto");
    EXPECT_TRUE(app.events.empty());
    app.add_window("tray", false);
    tray_sync_theme(app, "auto");
    ASSERT_EQ(app.event_names(), (Strings { "tray_theme" }));
    EXPECT_EQ(app.events[0].payload.dump(), R"({"theme":"auto"})");
}

TEST_F(Handlers, DeepLinksQueueUntilTheMainPageTakesThem)
{
    main->visible = false;
    // Before the main page has taken any links, deliveries are queued and not emitted. The main
    // window is still shown.
    on_deep_link_event(app, json::array({ "vorn://read/1", "vorn://import?url=a%2Fb%3Fc%3D1" }));
    EXPECT_TRUE(app.events.empty());
    EXPECT_TRUE(main->visible);
    auto taken = *take_pending_deep_links(*pending);
    EXPECT_EQ(taken.dump(),
        R"([{"action":"open","url":"vorn://read/1"},{"action":"import","url":"a/b?c=1"}])");
    EXPECT_EQ(take_pending_deep_links(*pending)->dump(), "[]");

    // After a take the queue is ready, so new links are emitted as deep_link at once.
    on_deep_link_event(app, json::array({ "vorn://import?url=x" }));
    ASSERT_EQ(app.event_names(), (Strings { "deep_link" }));

    // A new load of the main page stops the emitting; another window's load does not.
    on_page_load(app, "tray", framework::PageLoadEvent::Started);
    on_page_load(app, "main", framework::PageLoadEvent::Finished);
    EXPECT_TRUE(pending->ready());
    on_page_load(app, "main", framework::PageLoadEvent::Started);
    EXPECT_FALSE(pending->ready());
    EXPECT_EQ(*reset_deep_link_ready(*pending), json(nullptr));
}

TEST_F(Handlers, IgnoredLinksDoNotShowTheWindow)
{
    main->visible = false;
    // Links that give no payload neither queue nor show the window.
    on_deep_link_event(app, json::array({ "vorn://import", "vorn://import?x=1", "https://example.com/" }));
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(pending->queued(), 0u);
    // "::bad" does not parse, so the whole batch is dropped, including the valid link.
    on_deep_link_event(app, json::array({ "vorn://a", "::bad" }));
    EXPECT_EQ(pending->queued(), 0u);
}
