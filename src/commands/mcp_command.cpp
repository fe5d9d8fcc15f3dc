/*
 * Reports where the Core program and the app data directory are, finding the program's folder from
 * the running executable's link under /proc.
 */
#include "commands/mcp_command.hpp"

#include <filesystem>
#include <system_error>

#include "framework/paths.hpp"
#include "grants/path_text.hpp"
#include "util/io_error.hpp"

namespace vorn_lib::commands {

vorn::Result<vorn::json> mcp_command()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return vorn::make_error(vorn::os_error_text(error.value()));
    auto directory = executable.parent_path();
    // A root or empty executable path has no usable folder.
    if (directory.empty() || directory == executable)
        return vorn::make_error("找不到程序目录");
    auto data_dir = VORN_TRY(framework::app_data_dir("app.vorn"));
    return vorn::json { { "data_dir", path_text(data_dir) }, { "program", path_text(directory / "vorn-core") } };
}

} // namespace vorn_lib::commands
