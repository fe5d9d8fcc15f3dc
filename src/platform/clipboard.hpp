#pragma once

#include <optional>
#include <string>

namespace vorn_lib::platform {

// The plain text of the desktop clipboard (CLIPBOARD selection), nullopt when it holds none.
// Main thread only; runs a nested main loop while the owner answers.
std::optional<std::string> read_clipboard_text();

} // namespace vorn_lib::platform
