/*
 * Holds the compiled-in permission table and decides each page call against it. The name lists
 * below become Operations with per-window grants and numbered URL scopes, each built once on first
 * use by operations() and scopes(). check looks up "<module>|<command>", keeps the grants for the
 * calling window label, and when a URL is given requires one kept grant to be unscoped or to have
 * a scope that admits the URL through url_matches. check_invoke refuses any origin other than
 * page_origin before doing the same.
 */
#include "framework/permissions/permission_table.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>

#include <fmt/format.h>

#ifndef VORN_NOTICE_URL
// Can be set at build time; it is the only allow pattern of scopes 2 to 6.
#define VORN_NOTICE_URL "https://download.vorn.app/notice.json"
#endif

namespace framework::permissions {
namespace {

// Window labels are compared exactly with the caller's label, so "Main" gets none of these grants.
constexpr std::string_view main_window = "main";
constexpr std::string_view tray_window = "tray";

// Queries and harmless changes that both pages use.
constexpr std::string_view both_windows[] = {
    "app|version", "app|name", "app|framework_version", "app|identifier", "app|bundle_type", "app|register_listener",
    "app|remove_listener", "app|supports_multiple_windows",
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    "menu|new", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove_at", "menu|items",
    "menu|get", "menu|popup", "menu|create_default", "menu|set_as_app_menu", "menu|set_as_window_menu",
    "menu|text", "menu|set_text", "menu|is_enabled", "menu|set_enabled", "menu|set_accelerator",
    "menu|set_as_windows_menu", "menu|set_as_help_menu", "menu|is_checked",
    "menu|set_checked", "menu|set_icon",
    "path|resolve_directory", "path|resolve", "path|normalize", "path|join", "path|dirname", "path|extname",
    "path|basename", "path|is_absolute",
    "resources|close",
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_menu", "tray|set_tooltip",
    "tray|set_title", "tray|set_visible", "tray|set_temp_dir_path", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_show_menu_on_left_click",
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size",
    "webview|toggle_devtools",
    "window|get_all_windows", "window|scale_factor", "window|inner_position", "window|outer_position",
    "window|inner_size", "window|outer_size", "window|is_fullscreen", "window|is_minimized", "window|is_maximized",
    "window|is_focused", "window|is_decorated", "window|is_resizable", "window|is_maximizable",
    "window|is_minimizable", "window|is_closable", "window|is_visible", "window|is_enabled",
    "window|is_always_on_top", "window|title", "window|theme", "window|current_monitor", "window|primary_monitor",
    "window|monitor_from_point", "window|available_monitors", "window|cursor_position", "window|activity_name",
    "window|scene_identifier", "window|toggle_maximize",
    "window|set_theme", "window|start_dragging",
};

// Granted twice to each window, by two grants with the same effect.
constexpr std::string_view event_operations[] = { "event|emit", "event|emit_to", "event|listen", "event|unlisten" };

// Granted to "main" without a scope, so check admits them for that window whether or not a URL is
// passed.
constexpr std::string_view main_only[] = {
    "window|set_title",
    "dialog|open",
    "deep_link|get_current",
    "notification|is_permission_granted", "notification|request_permission", "notification|notify",
    "notification|register_action_types", "notification|register_listener", "notification|remove_listener",
    "notification|cancel", "notification|get_pending", "notification|remove_active", "notification|get_active",
    "notification|check_permissions", "notification|show", "notification|batch", "notification|list_channels",
    "notification|delete_channel", "notification|create_channel", "notification|permission_state",
    "opener|reveal_item_in_dir",
};

// The scope number must equal one built in build_scopes; an unknown number makes scope() return
// null, and check then admits no URL for that grant.
struct ScopedOperation {
    std::string_view name;
    int scope;
};

// Scope 1 governs opening URLs, scopes 2 to 6 the fetch operations.
constexpr ScopedOperation main_only_scoped[] = {
    { "opener|open_url", 1 },
    { "http|fetch", 2 },
    { "http|fetch_cancel", 3 },
    { "http|fetch_send", 4 },
    { "http|fetch_read_body", 5 },
    { "http|fetch_cancel_body", 6 },
};

constexpr std::string_view tray_only[] = { "window|hide" };

// Table order follows the lists, which is also the order granted_operations returns.
// find_operation takes the first entry with a name, so only the first occurrence of a name would
// count.
std::vector<Operation> build_operations()
{
    std::vector<Operation> table;
    for (auto name : both_windows)
        table.push_back({ name, { { main_window, {} }, { tray_window, {} } } });
    // Two identical unscoped grants per window; check admits on the first one, so the second
    // changes no decision, and granted_operations still lists each name once.
    for (auto name : event_operations) {
        table.push_back(
            { name, { { main_window, {} }, { main_window, {} }, { tray_window, {} }, { tray_window, {} } } });
    }
    for (auto name : main_only)
        table.push_back({ name, { { main_window, {} } } });
    for (auto [name, scope] : main_only_scoped)
        table.push_back({ name, { { main_window, scope } } });
    for (auto name : tray_only)
        table.push_back({ name, { { tray_window, {} } } });
    return table;
}

// No scope has deny patterns, so scope_admits reduces to any allow pattern matching.
std::vector<Scope> build_scopes()
{
    std::vector<Scope> list;
    list.push_back({ 1,
                     {
                         "https://x.com/vornapp",
                         "https://github.com/vornapp",
                         "https://vorn.app/",
                         "https://www.vorn.app/*",
                         "https://download.vorn.app/latest/*",
                         "https://*",
                         "http://*",
                         "mailto:*",
                     },
                     {} });
    // One scope per fetch operation, numbers 2 to 6, each admitting only the notice URL.
    for (int number = 2; number <= 6; ++number)
        list.push_back({ number, { VORN_NOTICE_URL }, {} });
    return list;
}

const Operation* find_operation(std::string_view name)
{
    const auto& table = operations();
    auto it = std::find_if(table.begin(), table.end(), [&](const Operation& op) { return op.name == name; });
    return it == table.end() ? nullptr : &*it;
}

// Deny patterns win over allow patterns; a scope with an empty allow list admits no URL.
bool scope_admits(const Scope& scope, std::string_view url)
{
    auto matches = [&](const std::string& pattern) { return url_matches(pattern, url); };
    if (std::any_of(scope.deny.begin(), scope.deny.end(), matches))
        return false;
    return std::any_of(scope.allow.begin(), scope.allow.end(), matches);
}

PermissionDecision refused(std::string reason)
{
    return { false, std::move(reason) };
}

} // namespace

// Built on the first call (function-local statics are initialised once, thread-safely) and kept
// for the life of the program, so pointers into it stay valid.
const std::vector<Operation>& operations()
{
    static const auto table = build_operations();
    return table;
}

const std::vector<Scope>& scopes()
{
    static const auto list = build_scopes();
    return list;
}

const Scope* scope(int number)
{
    for (const auto& candidate : scopes()) {
        if (candidate.number == number)
            return &candidate;
    }
    return nullptr;
}

// any_of counts an operation once even when several of its grants name the label, as with the
// event operations.
std::vector<std::string> granted_operations(std::string_view label)
{
    std::vector<std::string> names;
    for (const auto& op : operations()) {
        bool granted = std::any_of(op.grants.begin(), op.grants.end(), [&](const Grant& g) { return g.window == label; });
        if (granted)
            names.emplace_back(op.name);
    }
    return names;
}

// The whole URL must match, since both ends are anchored. Example: "a*b" against "axbb": 'a'
// matches, '*' is recorded, 'x' fails so the star takes it, the first 'b' matches, the second
// finds the pattern ended, so the star takes up to the first 'b' and the last 'b' matches: true.
bool url_matches(std::string_view pattern, std::string_view url)
{
    // Iterative glob with one backtrack point: '*' matches any run, everything else matches itself.
    size_t p = 0, u = 0;
    // star is npos until a '*' is seen; resume is the URL index up to which the last '*' currently
    // reaches.
    size_t star = std::string_view::npos, resume = 0;
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            u = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool is_own_origin(std::string_view origin)
{
    return origin == page_origin;
}

PermissionDecision check(const std::string& label, const std::string& module, const std::string& command,
                         const std::string* url)
{
    // For example module "http" and command "fetch" give "http|fetch".
    std::string name = module + "|" + command;
    const Operation* op = find_operation(name);
    if (!op)
        return refused(fmt::format("{}.{} not allowed: the operation is not in the permission table", module, command));

    // Only the grants for the calling window count; "event|emit" called from "tray" keeps two,
    // "window|hide" called from "main" keeps none.
    std::vector<const Grant*> kept;
    for (const auto& grant : op->grants) {
        if (grant.window == label)
            kept.push_back(&grant);
    }
    if (kept.empty())
        return refused(fmt::format("{}.{} not allowed on window \"{}\"", module, command, label));

    // Without a URL every granted operation passes except these two; the other scoped fetch
    // operations pass without one.
    if (!url) {
        // The operations that act on a URL never run without one, so no scope can be side-stepped.
        if (name == "opener|open_url" || name == "http|fetch")
            return refused(fmt::format("{}.{} not allowed: no url given", module, command));
        return { true, {} };
    }
    for (const Grant* grant : kept) {
        if (!grant->scope)
            return { true, {} };
        const Scope* granted_scope = scope(*grant->scope);
        if (granted_scope && scope_admits(*granted_scope, *url))
            return { true, {} };
    }
    return refused(fmt::format("{}.{} not allowed: url not allowed on the configured scope: {}", module, command, *url));
}

PermissionDecision check_invoke(std::string_view origin, const std::string& label, const std::string& module,
                                const std::string& command, const std::string* url)
{
    // The origin is checked before the table, so a foreign page is refused even for operations
    // every window has.
    if (!is_own_origin(origin))
        return refused(fmt::format("{}.{} not allowed: the page of origin {} is not one of the application's own",
                                   module, command, origin));
    return check(label, module, command, url);
}

} // namespace framework::permissions
