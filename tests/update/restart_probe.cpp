// Runs a whole update as the application would: check, install with a backup through a stand-in
// Core, then restart by exec of the freshly installed bin/vorn with this process's own arguments.
// Usage: update_restart_probe <manifest url> <public key> <install root> <stand-in core> [arguments...]
#include <cstdio>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "core/core_process.hpp"
#include "update/update_commands.hpp"
#include "update_test_support.hpp"

namespace {

// Rebuilds this process's argument list from /proc/self/cmdline, where each argument ends in a NUL
// byte, swaps argv[0] for the given program and execs it; it returns only through _Exit(3) when
// execv fails.
[[noreturn]] void exec_with_same_arguments(const std::string& program)
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv { const_cast<char*>(program.c_str()) };
    for (size_t i = 1; i < arguments.size(); ++i)
        argv.push_back(arguments[i].data());
    argv.push_back(nullptr);
    // Buffered output would be lost by exec, so stdout is flushed first.
    std::fflush(stdout);
    ::execv(program.c_str(), argv.data());
    std::perror("execv");
    std::_Exit(3);
}

} // namespace

// Each early exit has its own code: 2 for too few arguments, 4 when the Core did not start, 5 when
// the check failed or found nothing, 6 when install returned. Status 0 can only come from the
// program exec'd by the restart hook.
int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    auto app = std::make_shared<update_test::FakeApp>();
    framework::updater::UpdaterConfig config;
    config.endpoint = argv[1];
    config.pubkey = argv[2];
    config.current_version = "0.2.3";
    config.package_name = "vorn";
    config.target = "linux-x86_64";
    config.install_root = argv[3];
    config.layout.executables = { "bin/vorn", "bin/vorn-core" };
    config.layout.directories = { "share/vorn" };
    app->state().manage(std::make_shared<framework::updater::UpdaterConfig>(config));
    auto new_program = (config.install_root / "bin" / "vorn").string();
    // On a successful install the restart hook runs, and it execs the newly installed bin/vorn in
    // place of this process.
    app->on_restart([new_program] { exec_with_same_arguments(new_program); });

    auto core = std::make_shared<vorn_lib::core::CoreProcess>(
        app, vorn_lib::core::CoreProcess::Options { .executable = std::filesystem::path(argv[4]) });
    {
        std::lock_guard lock(core->op_lock());
        if (!core->spawn())
            return 4;
    }
    app->state().manage(core);

    vorn_lib::update::Pending pending;
    auto check = vorn_lib::update::update_check(pending, *app);
    if (!check || !(*check)["available"].get<bool>()) {
        std::fprintf(stderr, "check: %s\n", check ? check->dump().c_str() : check.error().c_str());
        return 5;
    }
    // false keeps the backup step; no Core is passed here, only the one managed in the app state
    // above.
    auto installed = vorn_lib::update::update_install(false, pending, *app);
    std::fprintf(stderr, "install did not restart: %s\n", installed ? "no restart" : installed.error().c_str());
    return 6;
}
