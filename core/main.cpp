/*
 * Parses the arguments after the program name into options and returns whatever run_core returns
 * for them.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "host/core_app.hpp"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    auto options = vorn_core::parse_options(arguments, error);
    // When parsing fails, the message parse_options left in error is printed and the exit status
    // is 2.
    if (!options) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 2;
    }
    return vorn_core::run_core(*options);
}
