#include "app/run_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <pthread.h>

#include "app/app_config.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"
#include "framework/plugins/plugins.hpp"

namespace vorn_lib {
namespace {

constexpr size_t context_stack_size = 8 * 1024 * 1024;

// Builds the compiled-in context on its own thread with an 8 MiB stack and waits for it.
std::optional<framework::Context> build_context_on_thread()
{
    struct Job {
        std::optional<framework::Context> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        job->context = build_app_context(framework::compiled_frontend());
        return nullptr;
    }, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "constructing the compiled-in context failed\n");
        std::exit(101);
    }
    return job.context;
}

} // namespace

int run_app(int argc, char** argv)
{
    framework::install_logger_from_environment();

    framework::AppBuilder builder;
    builder.plugin(framework::plugins::dialog());
    builder.plugin(framework::plugins::opener());
    builder.plugin(framework::plugins::deep_link());
    builder.plugin(framework::plugins::notification());
    builder.plugin(framework::plugins::http());

    auto context = build_context_on_thread();
    auto app = builder.build(std::move(*context), argc, argv);
    if (!app) {
        std::fprintf(stderr, "Vorn 启动失败: %s\n", app.error().c_str());
        return 101;
    }
    return (*app)->run([](framework::AppHandle&, framework::RunEvent&) {});
}

} // namespace vorn_lib
