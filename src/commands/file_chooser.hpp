#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace framework {
class AppHandle;
}

namespace vorn_lib::commands {

enum class ChooserKind { OpenFile, OpenFiles, SelectFolder, Save };

struct ChooserRequest {
    ChooserKind kind = ChooserKind::OpenFile;
    std::string filter_name;             // the one filter, when extensions are given
    std::vector<std::string> extensions; // without the dot; empty: no filter
    std::string current_name;            // Save: the proposed file name
};

// Opens a native file chooser on the main thread, transient for the main window, and blocks the
// calling thread (a blocking-pool job, never the main thread) until it closes. The chosen local paths;
// empty when cancelled. Locations that are no local files are left out.
vorn::Result<std::vector<std::filesystem::path>> run_file_chooser(framework::AppHandle& app,
                                                                  ChooserRequest request);

} // namespace vorn_lib::commands
