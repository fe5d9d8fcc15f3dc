#pragma once

#include <functional>

namespace framework {

// Marks the calling thread as the main (GTK) thread. Called once by the application.
void set_main_thread();
bool is_main_thread();

// Runs f on the main thread: at once when already there, else from the main loop. The closure is
// freed even when the loop never runs it.
void run_on_main_thread(std::function<void()> f);

} // namespace framework
