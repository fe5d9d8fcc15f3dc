#pragma once

#include <filesystem>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/plugin.hpp"
#include "framework/scheme.hpp"
#include "framework/state.hpp"
#include "framework/types.hpp"
#include "util/result.hpp"

namespace framework {

using PageLoadHandler = std::function<void(AppHandle&, Window&, PageLoadEvent)>;
using SetupHook = std::function<void(AppHandle&)>;
using WindowEventHandler = std::function<void(AppHandle&, Window&, WindowEvent&)>;
using InvokeHandler = std::function<bool(AppHandle&, Invoke&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

class AppImpl;

// The built application; run() owns the main thread until the process is to end.
class App {
public:
    explicit App(std::unique_ptr<AppImpl> impl);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the event loop; returns the requested exit code (or execs a restart).
    int run(RunEventHandler handler);

private:
    std::unique_ptr<AppImpl> m_impl;
};

// Collects plugins, state, schemes and hooks; build() turns them and a context into an App.
class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();

    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);

    template <typename T>
    AppBuilder& manage(std::shared_ptr<T> value)
    {
        m_state->manage<T>(std::move(value));
        return *this;
    }

    AppBuilder& register_asynchronous_uri_scheme_protocol(std::string scheme, SchemeHandler handler);
    // Lets <audio> and <video> play URLs of a registered scheme: the web process's media backend reads
    // them through a source element from `plugin_dir`, which asks the scheme's handler over a socket.
    AppBuilder& serve_scheme_to_media(std::string scheme, std::filesystem::path plugin_dir);
    AppBuilder& on_page_load(PageLoadHandler handler);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& on_window_event(WindowEventHandler handler);
    AppBuilder& invoke_handler(InvokeHandler handler);

    vorn::Result<std::unique_ptr<App>> build(Context context, int argc, char** argv);

private:
    friend class AppImpl;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::shared_ptr<StateRegistry> m_state;
    std::vector<std::pair<std::string, SchemeHandler>> m_schemes;
    std::vector<std::string> m_media_schemes;
    std::filesystem::path m_media_plugin_dir;
    PageLoadHandler m_page_load;
    SetupHook m_setup;
    std::vector<WindowEventHandler> m_window_event_handlers;
    InvokeHandler m_invoke_handler;
};

} // namespace framework
