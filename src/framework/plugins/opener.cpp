/*
 * Gives pages a plugin named "opener" whose page script turns some link clicks into an open_url
 * command, which handle() answers by spawning xdg-open with the URL. The spawn is asynchronous, so
 * a resolved call means only that xdg-open started, not that any handler opened the URL.
 */
#include <glib.h>

#include "framework/app_handle.hpp"
#include "framework/log.hpp"
#include "framework/plugins/plugins.hpp"

namespace framework::plugins {
namespace {

// Hands a URL to the desktop's default handler. xdg-open is taken from PATH so that the
// desktop (or a test) decides what handles it.
vorn::Result<void> open_with_system(const std::string& url)
{
    const char* argv[] = { "xdg-open", url.c_str(), nullptr };
    GError* error = nullptr;
    // G_SPAWN_SEARCH_PATH finds xdg-open by name. Its output is discarded, and g_spawn_async
    // returns without waiting for the child.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
            nullptr, nullptr, &error)) {
        // GLib fills error when the spawn fails; the fallback text covers a failure reported
        // without one.
        std::string text = error ? error->message : "xdg-open failed";
        g_clear_error(&error);
        return vorn::make_error(text);
    }
    return {};
}

class OpenerPlugin final : public Plugin {
public:
    std::string name() const override { return "opener"; }

    std::string page_script() const override
    {
        // Only left clicks without meta or alt qualify, and only on links that open a new tab
        // (target _blank, or ctrl/shift held). Relative hrefs resolve against the page URL, and
        // only http, https, mailto and tel leave the page; every other click stays with the web
        // view.
        return R"JS((() => {
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch (error) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    window.__VORN__.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => console.error(error));
  });
})();)JS";
    }

    bool handle(AppHandle&, const std::string& command, Invoke& invoke) override
    {
        if (command != "open_url")
            return false;
        // A missing "url" argument becomes an empty string, which is still handed to xdg-open.
        auto url = invoke.args.value("url", std::string());
        auto opened = open_with_system(url);
        if (opened)
            invoke.responder.resolve(nullptr);
        else
            invoke.responder.reject(opened.error());
        // A handled command returns true whether it resolved or rejected; any other command is
        // declined with false.
        return true;
    }
};

} // namespace

std::unique_ptr<Plugin> opener()
{
    return std::make_unique<OpenerPlugin>();
}

} // namespace framework::plugins
