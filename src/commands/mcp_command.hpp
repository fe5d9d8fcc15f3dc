#pragma once

#include "util/json.hpp"
#include "util/result.hpp"

namespace vorn_lib::commands {

// How an outside AI tool starts the Core as an MCP server: {"data_dir": ..., "program": ...}, the
// program being "vorn-core" beside the running executable (not tested for existence).
vorn::Result<vorn::json> mcp_command();

} // namespace vorn_lib::commands
