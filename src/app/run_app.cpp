/*
 * Assembles and runs the desktop shell. run_app repairs the install first. It then registers
 * plugins, shared state objects, the asset scheme and the event handlers on a
 * framework::AppBuilder. Finally it builds the app from a context made on a separate thread and
 * enters the run loop with on_run_event. The objects given to manage are the states that handlers
 * elsewhere fetch with try_state. A failure to create the context thread or to build the app ends
 * the process with status 101.
 */
#include "app/run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <pthread.h>

#include "app/app_config.hpp"
#include "app/setup_app.hpp"
#include "app_events/app_events.hpp"
#include "asset_protocol/constants.hpp"
#include "asset_protocol/cors_asset_protocol.hpp"
#include "commands/invoke_handler.hpp"
#include "deep_link/deep_links.hpp"
#include "deep_link/pending_deep_links.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"
#include "framework/paths.hpp"
#include "framework/permissions/permission_table.hpp"
#include "framework/plugins/plugins.hpp"
#include "grants/allowed.hpp"
#include "tray/tray_mode.hpp"
#include "tray/tray_state.hpp"
#include "update/core_version_check.hpp"
#include "update/install_repair.hpp"
#include "update/pending.hpp"

namespace vorn_lib {
namespace {

// Stack size of the one-off thread that builds the context.
constexpr size_t context_stack_size = 8 * 1024 * 1024;

// Builds the compiled-in context on its own thread with an 8 MiB stack and waits for it.
framework::Context build_context_on_thread()
{
    struct Job {
        std::optional<framework::Context> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    // The lambda has no captures, so it converts to the plain function pointer that pthread_create
    // needs. Results come back through job, which stays valid because pthread_join returns before
    // job is read.
    int created = pthread_create(&thread, &attributes, [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        auto context = build_app_context(framework::compiled_frontend());
        // Each permission question is forwarded unchanged to the compiled permission table.
        context.permissions = [](const std::string& label, const std::string& module, const std::string& command,
                                  const std::string* url) {
            return framework::permissions::check(label, module, command, url);
        };
        job->context = std::move(context);
        return nullptr;
    }, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    // job.context is empty only if the thread body returned without reaching the assignment.
    if (!job.context) {
        std::fprintf(stderr, "constructing the compiled-in context failed\n");
        std::exit(101);
    }
    return std::move(*job.context);
}

// The scope of the "asset" scheme as the configuration states it, over the application data directory.
void manage_asset_scope(framework::AppBuilder& builder)
{
    // Without a data directory the error is logged and no AssetScope is managed; start-up carries
    // on without one.
    auto dir = framework::app_data_dir(app_config().identifier);
    if (!dir) {
        framework::logger(asset_protocol::log_target)->error("asset 协议找不到应用数据目录：{}", dir.error());
        return;
    }
    builder.manage(std::make_shared<asset_protocol::AssetScope>(
        asset_protocol::AssetScope::from_config(app_config().asset_scope, *dir)));
}

} // namespace

int run_app(int argc, char** argv)
{
    framework::install_logger_from_environment();
    // Runs with argv before the builder exists, so any install repair happens ahead of plugins and
    // windows.
    update::repair_install_at_start(argv);

    framework::AppBuilder builder;
    builder.plugin(framework::plugins::updater());
    builder.manage(std::make_shared<update::Pending>());
    builder.manage(std::make_shared<update::CoreVersion>());
    manage_asset_scope(builder);
    builder.register_asynchronous_uri_scheme_protocol("asset", asset_protocol::cors_asset_protocol);
    // The media path is relative to the executable and then normalised; for example,
    // <dir>/bin/../lib/vorn/gstreamer-1.0 becomes <dir>/lib/vorn/gstreamer-1.0.
    builder.serve_scheme_to_media("asset", (framework::executable_dir() / "../lib/vorn/gstreamer-1.0").lexically_normal());
    builder.plugin(framework::plugins::dialog());
    builder.plugin(framework::plugins::opener());
    builder.plugin(framework::plugins::deep_link());
    builder.plugin(framework::plugins::notification());
    builder.plugin(framework::plugins::http());
    builder.manage(std::make_shared<Allowed>());
    builder.manage(std::make_shared<PendingDeepLinks>());
    builder.manage(std::make_shared<TrayMode>());
    builder.manage(std::make_shared<tray::TrayState>());
    builder.on_page_load([](framework::AppHandle& app, framework::Window& window, framework::PageLoadEvent event) {
        on_page_load(app, window, event);
    });
    builder.setup(setup_app);
    builder.on_window_event(on_window_event);
    builder.invoke_handler(invoke_handler);

    // The context is made only after every registration, and build takes ownership of it.
    auto context = build_context_on_thread();
    auto app = builder.build(std::move(context), argc, argv);
    if (!app) {
        std::fprintf(stderr, "Vorn 启动失败: %s\n", app.error().c_str());
        return 101;
    }
    return (*app)->run(on_run_event);
}

} // namespace vorn_lib
