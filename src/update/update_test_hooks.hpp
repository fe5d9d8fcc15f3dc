#pragma once

namespace vorn_lib::update {

// True only in the shell built with the test update key: there, and nowhere else, the run-time
// environment may point the updater at a loopback server and make a chosen install step fail.
// The product's configuration is compiled in.
bool update_test_hooks_enabled();

} // namespace vorn_lib::update
