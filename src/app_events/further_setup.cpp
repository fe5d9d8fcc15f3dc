#include "app_events/further_setup.hpp"

#include "app/window_theme.hpp"
#include "app_events/app_events.hpp"
#include "deep_link/deep_links.hpp"
#include "framework/app_impl.hpp"
#include "framework/log.hpp"
#include "framework/main_thread.hpp"
#include "framework/paths.hpp"
#include "platform/clipboard.hpp"
#include "platform/window_backdrop.hpp"
#include "tray/tray_icon.hpp"
#include "update/update_cache.hpp"

namespace vorn_lib {

namespace {

std::vector<std::string> launch_urls(framework::AppHandle& app)
{
    auto* impl = dynamic_cast<framework::AppImpl*>(&app);
    return impl ? impl->launch_urls() : std::vector<std::string> {};
}

void apply_backdrop(framework::AppHandle& app)
{
    // The theme the learner chose last time, before any window draws its first frame.
    if (auto dir = framework::app_data_dir(app.info().identifier))
        platform::set_learner_theme(window_theme_of(read_stored_window_theme(*dir)));
    auto main = app.get_window("main");
    if (!main)
        return;
    if (auto installed = platform::install_window_backdrop(main->native_window()); !installed)
        framework::logger("vorn_lib")->warn("侧栏材质没加上：{}", installed.error());
}

} // namespace

void run_further_setup_steps(framework::AppHandle& app)
{
    handle_launch_deep_links(app, launch_urls(app));
    app.listen("deep-link://new-url", [&app](const vorn::json& payload) {
        // Listeners may be called off the main thread; links are handled on it.
        framework::run_on_main_thread([&app, payload] { on_deep_link_event(app, payload); });
    });
    apply_backdrop(app);
    // The tray menu calls the handler itself; every other menu reaches it through the framework.
    if (tray::setup_tray(app, [&app](const std::string& id) { on_menu_event(app, id); }))
        app.on_menu_event([&app](const std::string& id) { on_menu_event(app, id); });
    // An open panel shows a clipboard suggestion: new contents replace it at once.
    platform::watch_clipboard([&app] {
        if (auto panel = app.get_window("tray"); panel && panel->is_visible())
            app.emit("tray_clipboard", vorn::json::object());
    });
    update::sweep_update_cache_at_startup(app);
}

} // namespace vorn_lib
