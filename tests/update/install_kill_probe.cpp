// Installs a package into a prefix and kills itself with SIGKILL at a named point of the install, as a
// learner's machine losing power or the shell being killed would.
// Usage: update_install_kill_probe <install root> <package file> <point> exchange|no-exchange
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/updater/tree_install.hpp"

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    std::ifstream file(argv[2], std::ios::binary);
    std::string package((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    framework::updater::TreeLayout layout { { "bin/vorn", "bin/vorn-core" }, { "share/vorn" }, { "lib/vorn" } };
    framework::updater::InstallHooks hooks;
    std::string point = argv[3];
    hooks.reached = [&](std::string_view reached) {
        if (reached == point)
            ::raise(SIGKILL);
    };
    hooks.without_exchange = std::string(argv[4]) == "no-exchange";
    auto installed = framework::updater::install_tree(argv[1], package, layout, hooks);
    std::fprintf(stderr, "not killed: %s\n", installed ? "installed" : installed.error().c_str());
    return installed ? 0 : 1;
}
