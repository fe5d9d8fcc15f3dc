#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/window_backdrop.hpp"
#include "util/result.hpp"

namespace vorn_lib {

// The learner's theme choice as the pages send it: exactly "dark" or "light", anything else follows
// the system.
platform::BackdropTheme window_theme_of(std::string_view theme);

// The theme last sent by the main page, kept in the data directory so that the next start paints its
// first frame in it, long before a page could say. "auto" when none was kept or the file is unreadable.
std::string read_stored_window_theme(const std::filesystem::path& data_dir);

// Keeps the theme for the next start (written whole under a temporary name, then renamed); nothing is
// written when the kept one is the same.
vorn::Result<void> store_window_theme(const std::filesystem::path& data_dir, std::string_view theme);

} // namespace vorn_lib
