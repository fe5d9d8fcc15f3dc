// Installs the logger from the environment and writes one record per level for two targets.
#include <string_view>

#include "framework/log.hpp"

int main()
{
    framework::install_logger_from_environment();
    for (const char* target : { "vorn_lib", "vorn_lib::core" }) {
        auto log = framework::logger(target);
        log->debug("debug record");
        log->info("info record");
        log->warn("warn record");
    }
    // Outside text as a decoded URL path can carry it: line breaks, NUL, terminal controls.
    static constexpr char outside[] = "/media/a\nforged: line\0nul\r\x1b[31mred\xc2\x9b";
    framework::logger("vorn_lib::asset_protocol")
        ->error("outside record {}", std::string_view(outside, sizeof outside - 1));
    return 0;
}
