#pragma once

#include <string>
#include <vector>

#include "deep_link/pending_deep_links.hpp"
#include "deep_link/url.hpp"
#include "framework/app_handle.hpp"
#include "framework/types.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib {

// Turns links into payloads, emits or queues them (PendingDeepLinks), and brings "main" forward
// for every link that made a payload. Main thread.
void handle_deep_link(framework::AppHandle& app, const std::vector<deep_link::ParsedUrl>& urls);

// Listener of the framework event "deep-link://new-url": a batch that does not parse is dropped.
void on_deep_link_event(framework::AppHandle& app, const vorn::json& payload);

// Launch links (texts from the first command line): handed on when they all parse.
void handle_launch_deep_links(framework::AppHandle& app, const std::vector<std::string>& urls);

// Page-load hook: a load of "main" starting means its page no longer listens.
void on_page_load(framework::AppHandle& app, const std::string& label, framework::PageLoadEvent event);
void on_page_load(framework::AppHandle& app, framework::Window& window, framework::PageLoadEvent event);

// Command bodies (state supplied by the dispatcher).
vorn::Result<vorn::json> take_pending_deep_links(PendingDeepLinks& pending);
vorn::Result<vorn::json> reset_deep_link_ready(PendingDeepLinks& pending);

} // namespace vorn_lib
