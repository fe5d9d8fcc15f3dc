/*
 * Runs the updater's install repair at startup. If the repair changed the install and the
 * installed shell binary is no longer the running one, the process re-executes into the installed
 * binary.
 */
#include "update/install_repair.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "app/app_config.hpp"
#include "framework/log.hpp"
#include "update/updater_settings.hpp"

namespace vorn_lib::update {

void repair_install_at_start(char** argv)
{
    auto config = compiled_updater_config(app_config().version);
    // An empty install root means there is no installed copy to repair.
    if (config.install_root.empty())
        return;
    auto outcome = framework::updater::repair_install(config.install_root, config.layout, config.install_hooks);
    if (outcome != framework::updater::RepairOutcome::Repaired)
        return;
    auto installed = config.install_root / "bin" / "vorn";
    struct stat running { }, now { };
    // Device and inode identify the running and the installed executable; if either stat fails,
    // startup continues as is.
    if (::stat("/proc/self/exe", &running) != 0 || ::stat(installed.c_str(), &now) != 0)
        return;
    if (running.st_dev == now.st_dev && running.st_ino == now.st_ino)
        return;
    framework::logger("vorn_lib::update")->warn("上次更新换下了界面程序，改由新的 {} 启动", installed.string());
    ::execv(installed.c_str(), argv);
    // Reached only when execv fails, since a successful execv does not return; startup then
    // continues in the old binary.
    framework::logger("vorn_lib::update")->error("启动新的界面程序失败：{}", std::strerror(errno));
}

} // namespace vorn_lib::update
