#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace framework {

// The process-wide logger. Configured from VORN_LOG (filter: "info" by default, a level or
// target=level directives separated by commas, optionally followed by "/pattern") and
// VORN_LOG_STYLE (always | never | auto). Lines go to standard error.
struct LoggerSettings {
    std::string filter;   // empty: "info"
    std::string style;    // always | never | anything else: auto
};

// Installs the logger once; a second call returns false and changes nothing.
bool install_logger(const LoggerSettings& settings);
bool install_logger_from_environment();

// The logger of a target such as "vorn_lib::core"; created on first use, filtered by the directives.
// Every message is written with its control characters escaped (escape_log_text).
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// A message as the log writes it: line feed, carriage return, tab and NUL as \n, \r, \t and \0, other
// C0 controls and DEL as \xHH, C1 controls as \u00HH; every other byte unchanged.
std::string escape_log_text(std::string_view text);
bool needs_log_escape(std::string_view text);

} // namespace framework
