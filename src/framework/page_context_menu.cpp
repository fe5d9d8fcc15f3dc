/*
 * Connects a context-menu handler that removes WebKit's back, forward, stop and reload items, then
 * tidies the separators left behind and suppresses a menu that ends up empty.
 */
#include "framework/page_context_menu.hpp"

#include <webkit2/webkit2.h>

namespace framework {
namespace {

bool is_browser_action(WebKitContextMenuAction action)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        return true;
    default:
        return false;
    }
}

bool is_separator(WebKitContextMenuItem* item)
{
    return webkit_context_menu_item_is_separator(item);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    // Walks from the end so a removal does not shift the positions still to visit.
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        auto* item = webkit_context_menu_get_item_at_position(menu, i);
        if (!is_separator(item) && is_browser_action(webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    // Separators that no longer separate anything: leading, trailing and doubled ones.
    bool previous_separator = true;
    // Starting as if a separator came before, this drops leading separators and each one right
    // after another; the index advances only when nothing was removed.
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        auto* item = webkit_context_menu_get_item_at_position(menu, i);
        bool separator = is_separator(item);
        if (separator && previous_separator) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        previous_separator = separator;
        ++i;
    }
    // After the pass above at most one trailing separator can remain, so one check removes it.
    if (guint n = webkit_context_menu_get_n_items(menu); n > 0) {
        auto* last = webkit_context_menu_get_item_at_position(menu, n - 1);
        if (is_separator(last))
            webkit_context_menu_remove(menu, last);
    }
    // TRUE keeps WebKit from showing the menu, which happens only when nothing is left.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

} // namespace

void trim_page_context_menu(WebKitWebView* view)
{
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

} // namespace framework
