/*
 * Picks the reason shown when the Core exits. It takes the first kept line containing "Error:",
 * else the last line, else the crash text. The result is trimmed and cut to 240 characters plus
 * "…".
 */
#include "core/core_readers.hpp"
#include "core/text.hpp"

namespace vorn_lib::core {

std::string choose_exit_message(const std::vector<std::string>& kept_lines)
{
    constexpr size_t limit = 240;
    std::string_view chosen;
    for (const auto& line : kept_lines) {
        if (line.find("Error:") != std::string::npos) {
            chosen = line;
            break;
        }
    }
    if (chosen.empty() && !kept_lines.empty())
        chosen = kept_lines.back();
    if (chosen.empty())
        return std::string(kCoreCrashed);
    chosen = trim_whitespace(chosen);
    if (count_chars(chosen) <= limit)
        return std::string(chosen);
    return std::string(first_chars(chosen, limit)) + "…";
}

} // namespace vorn_lib::core
