#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace framework {

// Keeps WebKit's browser items (back, forward, stop, reload) out of the view's own context menu: a page
// is not a browser tab. Editing and selection items stay; a menu left with nothing is not shown.
void trim_page_context_menu(WebKitWebView* view);

} // namespace framework
