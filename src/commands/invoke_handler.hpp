#pragma once

#include "framework/app_handle.hpp"
#include "framework/invoke.hpp"

namespace vorn_lib {

// The application's one command dispatcher, called by the framework on the main thread for every
// invocation that is no plugin command. For a name of the command table it answers the invocation
// (inline bodies before returning, task bodies later from the runtime) and returns true, the
// invocation then having been consumed; for any other name it returns false and leaves the
// invocation untouched for the framework's not-found rejection.
bool invoke_handler(framework::AppHandle& app, framework::Invoke& invoke);

} // namespace vorn_lib
