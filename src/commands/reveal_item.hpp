#pragma once

#include <filesystem>

namespace vorn_lib::commands {

// Shows the item selected in the desktop's file manager (org.freedesktop.FileManager1.ShowItems on
// the session bus); when no file manager answers, opens the containing folder with its default
// handler. Returns at once: the work runs asynchronously on the main loop.
void reveal_item_in_dir(const std::filesystem::path& path);

} // namespace vorn_lib::commands
