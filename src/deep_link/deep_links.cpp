/*
 * Routes deep links from the launch arguments and the plugin event into handle_deep_link, which
 * emits or queues each payload through PendingDeepLinks. A starting load of "main" clears
 * readiness, and the page's take command sets it again while returning what was queued.
 */
#include "deep_link/deep_links.hpp"

#include "deep_link/deep_link_payload.hpp"

namespace vorn_lib {

using vorn::json;

void handle_deep_link(framework::AppHandle& app, const std::vector<deep_link::ParsedUrl>& urls)
{
    auto pending = app.try_state<PendingDeepLinks>();
    for (const auto& url : urls) {
        auto payload = deep_link::deep_link_payload(url);
        if (!payload)
            continue;
        // Without PendingDeepLinks state, every payload is emitted straight away.
        if (!pending || pending->deliver(*payload) == PendingDeepLinks::Delivery::Emit)
            app.emit("deep_link", *payload);
        // Runs once for each link that yielded a payload; links that make none leave the window
        // alone.
        if (auto main = app.get_window("main")) {
            main->show();
            main->set_focus();
        }
    }
}

void on_deep_link_event(framework::AppHandle& app, const json& payload)
{
    auto urls = deep_link::parse_url_batch(payload);
    if (!urls)
        return;
    handle_deep_link(app, *urls);
}

void handle_launch_deep_links(framework::AppHandle& app, const std::vector<std::string>& urls)
{
    if (urls.empty())
        return;
    // Wrapped as a JSON array so launch links take the plugin batch path, where one unparsable URL
    // drops them all.
    on_deep_link_event(app, json(urls));
}

void on_page_load(framework::AppHandle& app, const std::string& label, framework::PageLoadEvent event)
{
    if (label != "main" || event != framework::PageLoadEvent::Started)
        return;
    if (auto pending = app.try_state<PendingDeepLinks>())
        pending->reset_ready();
}

void on_page_load(framework::AppHandle& app, framework::Window& window, framework::PageLoadEvent event)
{
    on_page_load(app, window.label(), event);
}

vorn::Result<json> take_pending_deep_links(PendingDeepLinks& pending)
{
    return json(pending.take());
}

vorn::Result<json> reset_deep_link_ready(PendingDeepLinks& pending)
{
    pending.reset_ready();
    return json(nullptr);
}

} // namespace vorn_lib
