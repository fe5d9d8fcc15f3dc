#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/scheme.hpp"
#include "framework/scheme_socket.hpp"

namespace framework {

// Starts a socket server for each media scheme and points the web processes started from now on at
// them: the source element's folder goes first on GST_PLUGIN_PATH, the schemes join the media
// backend's allowed protocols, and each socket's path goes into the scheme's variable. A scheme whose
// server cannot start is logged and left to the web view alone.
std::vector<std::unique_ptr<SchemeSocketServer>> start_media_schemes(AppHandle& app,
    const std::vector<std::pair<std::string, SchemeHandler>>& handlers, const std::vector<std::string>& schemes,
    const std::filesystem::path& plugin_dir);

} // namespace framework
