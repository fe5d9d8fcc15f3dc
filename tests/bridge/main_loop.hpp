#pragma once

#include <future>
#include <thread>

#include <glib.h>

#include "framework/main_thread.hpp"

namespace bridge_test {

// A GLib main loop on a thread of its own, standing for the application's main thread.
class MainLoopThread {
public:
    MainLoopThread()
    {
        m_loop = g_main_loop_new(nullptr, FALSE);
        auto running = std::make_shared<std::promise<void>>();
        auto started = running->get_future();
        m_thread = std::thread([this, running] {
            framework::set_main_thread();
            // A quit before the loop runs would be lost: the test goes on once it runs.
            g_idle_add(
                [](gpointer data) {
                    static_cast<std::promise<void>*>(data)->set_value();
                    return G_SOURCE_REMOVE;
                },
                running.get());
            g_main_loop_run(m_loop);
        });
        started.wait();
    }
    MainLoopThread(const MainLoopThread&) = delete;
    MainLoopThread& operator=(const MainLoopThread&) = delete;
    ~MainLoopThread()
    {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
    }

    // Runs f on the loop and waits for its result.
    template <typename F>
    auto run(F f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        framework::run_on_main_thread([&task] { task(); });
        return result.get();
    }

private:
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
};

} // namespace bridge_test
