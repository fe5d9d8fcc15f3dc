#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn_core {

// The command line: `vorn-core --stdio --db PATH [--dict PATH]`.
struct Options {
    bool stdio = false;
    std::string database_path;
    std::string dictionary_path;
};

// Reads the arguments; the error is the text printed before exiting.
std::optional<Options> parse_options(const std::vector<std::string>& arguments, std::string& error);

} // namespace vorn_core
