/*
 * Builds the tray's status icon, keeps it in the application's managed state, and gives the rest
 * of the tray code main-thread access to it. setup_tray creates the platform icon from options and
 * wraps it in a shared pointer. The managed TrayIcon owns that pointer, while the menu relabeller
 * only observes it through a weak pointer. It then creates the hidden panel window. Later,
 * set_tray_tooltip, StatusIconMenuLabels::set_label and live_tray_icon_rect reach the icon through
 * that state; the first two queue their work on the main thread, so they may be called from any
 * thread.
 */
#include "tray/tray_icon.hpp"

#include "app/app_config.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"
#include "framework/paths.hpp"
#include "tray/tray_icon_png.hpp"
#include "tray/tray_menu.hpp"
#include "tray/tray_panel.hpp"

namespace vorn_lib::tray {

namespace {

// Null before setup_tray has managed a TrayIcon, which callers treat as no icon.
std::shared_ptr<platform::StatusIcon> status_icon_of(framework::AppHandle& app)
{
    auto icon = app.try_state<TrayIcon>();
    return icon ? icon->status_icon : nullptr;
}

// A separator slot in tray_menu_layout becomes a default-constructed entry; each item gets its id
// and its Chinese label, since the language is fixed here.
std::vector<platform::StatusIconMenuEntry> initial_menu()
{
    std::vector<platform::StatusIconMenuEntry> entries;
    for (const auto& entry : tray_menu_layout) {
        if (!entry) {
            entries.push_back({});
            continue;
        }
        entries.push_back({ std::string(tray_menu_id(*entry)), tray_menu_label(*entry, Language::Chinese) });
    }
    return entries;
}

// The application's own icon theme folder, for a host whose theme lacks the icon (any install that
// did not put it into the desktop's theme); empty when the tree has none.
std::string own_icon_theme_path()
{
    auto folder = framework::resource_dir() / "icons";
    std::error_code error;
    return std::filesystem::is_directory(folder, error) ? folder.string() : std::string();
}

} // namespace

std::optional<IconRect> live_tray_icon_rect(framework::AppHandle& app)
{
    auto icon = status_icon_of(app);
    if (!icon)
        return std::nullopt;
    // No geometry means the host gave no position for the icon; show_tray_panel then falls back to
    // other anchors.
    auto geometry = icon->geometry();
    if (!geometry)
        return std::nullopt;
    return LogicalRect { double(geometry->x), double(geometry->y), double(geometry->width), double(geometry->height) };
}

void set_tray_tooltip(framework::AppHandle& app, std::string text)
{
    // The text is moved into the lambda because it runs later on the main thread; app is captured
    // by reference, so the handle must outlive the queued call.
    framework::run_on_main_thread([&app, text = std::move(text)] {
        if (auto icon = status_icon_of(app))
            icon->set_tooltip(text);
    });
}

void StatusIconMenuLabels::set_label(TrayMenuItem item, const std::string& label)
{
    // Captures the weak pointer, the id and a copy of the label, so the queued call neither keeps
    // the icon alive nor reads the caller's references; an icon gone before it runs is skipped.
    framework::run_on_main_thread([icon = m_icon, id = std::string(tray_menu_id(item)), label] {
        if (auto live = icon.lock())
            live->set_item_label(id, label);
    });
}

bool setup_tray(framework::AppHandle& app, std::function<void(const std::string& id)> on_menu_item)
{
    platform::StatusIconOptions options;
    options.id = tray_icon_id;
    options.title = "Vorn";
    options.tooltip = std::string(initial_tray_tooltip);
    options.icon_name = app_config().icon_name;
    options.icon_theme_path = own_icon_theme_path();
    options.png = tray_icon_png;
    options.menu = initial_menu();
    // A host's secondary click opens the main window, as the menu's "open" item does.
    options.on_secondary_click = [on_menu_item] {
        if (on_menu_item)
            on_menu_item(std::string(tray_menu_id(TrayMenuItem::Open)));
    };
    // Moved only after the secondary-click lambda has copied it, because after the move
    // on_menu_item may no longer hold the callback.
    options.on_menu_item = std::move(on_menu_item);
    // Turned into a TrayIconEvent whose defaults (Click, Left, Up) are exactly the left-button
    // release that on_tray_icon_event acts on; the rect is set only when the host gave geometry.
    options.on_left_click = [&app](std::optional<platform::StatusIconGeometry> geometry) {
        TrayIconEvent event;
        if (geometry)
            event.rect = LogicalRect { double(geometry->x), double(geometry->y), double(geometry->width),
                double(geometry->height) };
        on_tray_icon_event(app, event);
    };
    auto icon = platform::StatusIcon::create(std::move(options));
    if (!icon) {
        framework::logger("vorn_lib")->error("托盘初始化失败：{}", icon.error());
        return false;
    }
    // Shared so the managed TrayIcon owns the icon while StatusIconMenuLabels only observes it.
    std::shared_ptr<platform::StatusIcon> shared = std::move(*icon);
    // The relabeller is installed only if TrayState is already managed; otherwise menu relabelling
    // has no target.
    if (auto state = app.try_state<TrayState>())
        state->menu_items.set(TrayMenuItems { std::make_shared<StatusIconMenuLabels>(shared) });
    app.state().manage(std::make_shared<TrayIcon>(TrayIcon { shared }));
    // A failure to create the panel is logged there and does not make setup_tray return false.
    create_tray_window(app);
    return true;
}

} // namespace vorn_lib::tray
