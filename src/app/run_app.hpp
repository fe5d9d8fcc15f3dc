#pragma once

namespace vorn_lib {

// Assembles the shell on the framework and runs it; returns the process's exit status.
int run_app(int argc, char** argv);

} // namespace vorn_lib
