#pragma once

#include <functional>

namespace framework {

// The asynchronous runtime: tasks, and a growing pool for blocking work (file dialogs, Core calls,
// disk reads). Both are process-wide; threads are created on demand and retire when idle.
void spawn(std::function<void()> task);
void spawn_blocking(std::function<void()> work);

} // namespace framework
