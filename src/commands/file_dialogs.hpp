#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace framework {
class AppHandle;
}

namespace vorn_lib::commands {

inline constexpr const char* file_filter_name = "文件";

// The extensions (without the dot) the open dialog's one filter offers for the page's kinds, in the
// order of the kinds, duplicates kept; unknown kinds add nothing.
std::vector<std::string> extensions_for_kinds(const std::vector<std::string>& kinds);

// Writes the text's bytes unchanged: created with mode 0666 narrowed by the umask, truncated when it
// exists. The system's error text on failure; a partly written file stays.
vorn::Result<void> write_text_file(const std::filesystem::path& path, const std::string& text);

// The three dialog command bodies. Each runs its dialog as one job on the blocking pool and waits.
vorn::Result<vorn::json> pick_file_command(framework::AppHandle& app, const std::vector<std::string>& kinds,
                                           bool multiple);
vorn::Result<vorn::json> pick_folder_command(framework::AppHandle& app);
vorn::Result<vorn::json> save_text_file_command(framework::AppHandle& app, const std::string& default_name,
                                                const std::string& text);

} // namespace vorn_lib::commands
