/*
 * Remembers one thread as the main thread and runs closures there: directly when already on it,
 * otherwise from a one-shot high-priority idle source on the default GLib context that owns the
 * heap copy.
 */
#include "framework/main_thread.hpp"

#include <thread>

#include <glib.h>

#include "framework/handoff.hpp"

namespace framework {
namespace {

std::thread::id& main_thread_id()
{
    // Default-constructed until set_main_thread, it matches no thread, so every call posts to the
    // loop until then.
    static std::thread::id id;
    return id;
}

gboolean run_once(gpointer data)
{
    VORN_HANDOFF_ACQUIRE(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

} // namespace

void set_main_thread()
{
    main_thread_id() = std::this_thread::get_id();
}

bool is_main_thread()
{
    return std::this_thread::get_id() == main_thread_id();
}

void run_on_main_thread(std::function<void()> f)
{
    if (is_main_thread()) {
        f();
        return;
    }
    // Answers and events for pages go ahead of other pending main-loop work.
    auto* closure = new std::function<void()>(std::move(f));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(source, run_once, closure, [](gpointer data) {
        VORN_HANDOFF_ACQUIRE(data);
        delete static_cast<std::function<void()>*>(data);
    });
    attach_handed_over(source, closure);
}

} // namespace framework
