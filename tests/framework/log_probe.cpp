// Installs the logger from the environment and writes one record per level for two targets.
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
    return 0;
}
