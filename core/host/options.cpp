/*
 * Parses the command line from left to right into Options. It stops at the first unknown or
 * incomplete argument and fills `error` with the text to show; it also refuses a run that lacks
 * --stdio or --db.
 */
#include "host/options.hpp"

namespace vorn_core {

std::optional<Options> parse_options(const std::vector<std::string>& arguments, std::string& error)
{
    Options options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        auto value = [&]() -> std::optional<std::string> {
            if (index + 1 >= arguments.size())
                return std::nullopt;
            // Advancing index here makes the loop skip the value, so a path is never read as an
            // option. If --db or --dict is given twice, the last value wins.
            return arguments[++index];
        };
        if (argument == "--stdio") {
            options.stdio = true;
        } else if (argument == "--db" || argument == "--dict") {
            auto given = value();
            if (!given || given->empty()) {
                error = argument + " 后面少了路径";
                return std::nullopt;
            }
            (argument == "--db" ? options.database_path : options.dictionary_path) = *given;
        } else {
            error = "不认识的参数：" + argument;
            return std::nullopt;
        }
    }
    if (!options.stdio) {
        error = "只支持 --stdio 方式运行";
        return std::nullopt;
    }
    if (options.database_path.empty()) {
        error = "缺少 --db";
        return std::nullopt;
    }
    return options;
}

} // namespace vorn_core
