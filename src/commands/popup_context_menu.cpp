/*
 * Pops up a page-built context menu from a task thread. The menu lookup and popup are posted to
 * the main thread, and the result comes back through a promise that the caller waits on.
 */
#include "commands/popup_context_menu.hpp"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "framework/main_thread.hpp"
#include "framework/window.hpp"

namespace vorn_lib::commands {
namespace {

// Window coordinates in logical pixels; physical ones are divided by the window's scale factor.
std::optional<framework::LogicalPosition> logical_position(framework::AppHandle& app, const std::string& label,
                                                           const std::optional<Position>& at)
{
    if (!at)
        return std::nullopt;
    if (auto* logical = std::get_if<framework::LogicalPosition>(&*at))
        return *logical;
    const auto& physical = std::get<framework::PhysicalPosition>(*at);
    auto window = app.get_window(label);
    // An unknown window or a nonpositive scale uses 1.0. For example, physical (300, 150) at scale
    // 1.5 gives logical (200, 100).
    double scale = window ? window->scale_factor() : 1.0;
    if (scale <= 0)
        scale = 1.0;
    return framework::LogicalPosition { physical.x / scale, physical.y / scale };
}

} // namespace

std::string menu_not_found_text(uint32_t rid)
{
    return fmt::format("resource id {} is not a menu", rid);
}

vorn::Result<vorn::json> popup_context_menu(framework::AppHandle& app, const std::string& window_label, uint32_t rid,
                                            std::optional<Position> at)
{
    auto promise = std::make_shared<std::promise<vorn::Result<void>>>();
    auto future = promise->get_future();
    // The label and position are copied because the closure runs on the main thread. app is taken
    // by reference, which holds while this function waits on the future.
    framework::run_on_main_thread([&app, window_label, rid, at, promise = std::move(promise)] {
        if (!app.has_menu(rid)) {
            promise->set_value(vorn::make_error(menu_not_found_text(rid)));
            return;
        }
        promise->set_value(app.popup_menu(rid, window_label, logical_position(app, window_label, at)));
    });
    vorn::Result<void> shown;
    try {
        shown = future.get();
    } catch (const std::future_error&) {
        return vorn::make_error("the menu could not be shown: the main loop has ended");
    }
    VORN_TRY_VOID(std::move(shown));
    return vorn::json(nullptr);
}

} // namespace vorn_lib::commands
