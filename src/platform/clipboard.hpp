#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorn_lib::platform {

// The plain text of the desktop clipboard (CLIPBOARD selection), nullopt when it holds none.
// Main thread only; runs a nested main loop while the owner answers.
std::optional<std::string> read_clipboard_text();

// Calls on_change on the main thread whenever the clipboard gets a new owner, that is new contents,
// for the life of the process. Main thread only.
void watch_clipboard(std::function<void()> on_change);

} // namespace vorn_lib::platform
