/*
 * Checks the permission table through framework::permissions: how many operations and per-window
 * grants it holds, which plugin commands each window label may call, and how URL-scoped operations
 * match their scopes. It also checks that check_invoke refuses other origins and how url_matches
 * treats '*'. A decision carries allowed and, when refused, a reason text.
 */
#include "framework/permissions/permission_table.hpp"

#include <set>

#include <gtest/gtest.h>

namespace permissions = framework::permissions;

namespace {

// Splits "plugin|command" at the bar into the two parts check takes; a null url means no URL was
// given.
bool allowed(const std::string& label, const std::string& operation, const std::string* url = nullptr)
{
    auto bar = operation.find('|');
    return permissions::check(label, operation.substr(0, bar), operation.substr(bar + 1), url).allowed;
}

bool allowed_url(const std::string& label, const std::string& operation, const std::string& url)
{
    return allowed(label, operation, &url);
}

} // namespace

TEST(PermissionTable, HasTheGrantsOfBothWindows)
{
    std::set<std::string_view> names;
    for (const auto& op : permissions::operations())
        names.insert(op.name);
    // The distinct-name count equals the operation count, so no name repeats; main holds 121 of
    // the 122 operations and tray 95.
    EXPECT_EQ(permissions::operations().size(), 122u);
    EXPECT_EQ(names.size(), 122u);
    EXPECT_EQ(permissions::granted_operations("main").size(), 121u);
    EXPECT_EQ(permissions::granted_operations("tray").size(), 95u);
    EXPECT_EQ(permissions::scopes().size(), 6u);
}

// For each operation whose name starts with "event|", grants are counted by window label, and each
// window must hold exactly two.
TEST(PermissionTable, EventOperationsAreGrantedTwiceToEachWindow)
{
    for (const auto& op : permissions::operations()) {
        if (op.name.substr(0, 6) != "event|")
            continue;
        size_t main = 0, tray = 0;
        for (const auto& grant : op.grants) {
            main += grant.window == "main";
            tray += grant.window == "tray";
        }
        EXPECT_EQ(main, 2u) << op.name;
        EXPECT_EQ(tray, 2u) << op.name;
    }
}

struct WindowCase {
    const char* label;
    const char* operation;
    bool granted;
};

TEST(PermissionTable, GrantsAndRefusalsPerWindow)
{
    // Label matching is exact: "Main", "other" and the empty label are refused everything, even
    // event|listen.
    const WindowCase cases[] = {
        { "tray", "window|set_title", false },
        { "main", "window|set_title", true },
        { "main", "window|hide", false },
        { "tray", "window|hide", true },
        { "main", "window|start_dragging", true },
        { "tray", "window|start_dragging", true },
        { "main", "window|set_theme", true },
        { "tray", "window|set_theme", true },
        { "main", "event|listen", true },
        { "tray", "event|emit_to", true },
        { "tray", "menu|popup", true },
        { "main", "path|resolve_directory", true },
        { "main", "app|version", true },
        { "main", "dialog|open", true },
        { "tray", "dialog|open", false },
        { "main", "dialog|save", false },
        { "main", "dialog|message", false },
        { "main", "deep_link|get_current", true },
        { "tray", "deep_link|get_current", false },
        { "main", "deep_link|register", false },
        { "main", "notification|notify", true },
        { "tray", "notification|notify", false },
        { "main", "opener|reveal_item_in_dir", true },
        { "main", "opener|open_path", false },
        { "tray", "opener|open_url", false },
        { "tray", "http|fetch", false },
        { "main", "window|close", false },
        { "main", "window|set_size", false },
        { "main", "window|set_badge_count", false },
        { "main", "window|set_simple_fullscreen", false },
        { "main", "app|set_dock_visibility", false },
        { "main", "app|exit", false },
        { "main", "webview|create_webview_window", false },
        { "other", "event|listen", false },
        { "Main", "event|listen", false },
        { "", "app|version", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(c.label, c.operation), c.granted) << c.label << " " << c.operation;
}

TEST(PermissionTable, NoPageCanUseTheUpdaterPlugin)
{
    for (const char* label : { "main", "tray" }) {
        // The updater plugin is refused to both windows for all four of its commands.
        for (const char* command : { "check", "download", "install", "download_and_install" })
            EXPECT_FALSE(permissions::check(label, "updater", command).allowed) << label << command;
    }
}

TEST(PermissionTable, OpenUrlScopeAdmitsWebAndMailButNotOtherSchemes)
{
    // The open_url scope admits http, https and mailto and refuses other schemes as well as empty
    // text.
    const std::pair<const char*, bool> cases[] = {
        { "https://example.org/any/page?q=1", true },
        { "http://example.org", true },
        { "mailto:someone@example.org", true },
        { "https://download.vorn.app/latest/vorn.tar.gz", true },
        { "tel:+123456", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://example.org", false },
        { "", false },
    };
    for (const auto& [url, granted] : cases)
        EXPECT_EQ(allowed_url("main", "opener|open_url", url), granted) << url;
}

TEST(PermissionTable, HttpReachesOnlyTheNoticeFile)
{
    // The notice URL is the first allow entry of scope 2. Only main may fetch it, and any added
    // character or query makes the match fail.
    const std::string notice = permissions::scope(2)->allow.at(0);
    for (const char* op : { "http|fetch", "http|fetch_cancel", "http|fetch_send", "http|fetch_read_body",
                            "http|fetch_cancel_body" }) {
        EXPECT_TRUE(allowed_url("main", op, notice)) << op;
        EXPECT_FALSE(allowed_url("tray", op, notice)) << op;
        for (const std::string& other : { notice + "x", notice + "?a=1", std::string("https://example.org/"),
                                          std::string("https://download.vorn.app/latest/latest.json") })
            EXPECT_FALSE(allowed_url("main", op, other)) << op << " " << other;
    }
}

TEST(PermissionTable, UrlOperationsNeedAUrl)
{
    // URL-scoped operations are refused when no URL is given, while fetch_cancel has no URL scope.
    EXPECT_FALSE(allowed("main", "opener|open_url"));
    EXPECT_FALSE(allowed("main", "http|fetch"));
    EXPECT_TRUE(allowed("main", "http|fetch_cancel")) << "cancelling names a request, not a URL";
}

TEST(PermissionTable, PagesOfOtherOriginsAreRefused)
{
    // Only framework::page_origin passes check_invoke; a lookalike suffix, "null" and empty
    // origins are refused even for an operation main holds.
    EXPECT_TRUE(permissions::check_invoke(framework::page_origin, "main", "event", "listen").allowed);
    for (const char* origin : { "https://example.org", "http://localhost", "app://localhost.evil", "", "null" })
        EXPECT_FALSE(permissions::check_invoke(origin, "main", "event", "listen").allowed) << origin;
}

TEST(PermissionTable, RefusalsCarryAText)
{
    auto decision = permissions::check("tray", "window", "set_title");
    EXPECT_FALSE(decision.allowed);
    // The refusal text names the operation as plugin.command, with a dot.
    EXPECT_NE(decision.reason.find("window.set_title"), std::string::npos);
}

TEST(UrlPattern, StarMatchesAnyRun)
{
    // A '*' matches any run, including an empty one, in order; without a star the whole URL must
    // match, so a longer path fails.
    EXPECT_TRUE(permissions::url_matches("https://*", "https://a/b/c"));
    EXPECT_TRUE(permissions::url_matches("a*b*c", "aXXbYYc"));
    EXPECT_TRUE(permissions::url_matches("a*b*c", "abc"));
    EXPECT_FALSE(permissions::url_matches("a*b*c", "acb"));
    EXPECT_FALSE(permissions::url_matches("https://x.com/a", "https://x.com/ab"));
    EXPECT_TRUE(permissions::url_matches("*", ""));
}
