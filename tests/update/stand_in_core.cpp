// A stand-in for vorn-core in the updater's tests: answers every request line; "system.backup" as
// VORN_TEST_BACKUP says ("ok", "error", "error_without_message"); appends each request line to the
// file named by VORN_TEST_CORE_RECORD.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

int main()
{
    using nlohmann::json;
    const char* mode_text = std::getenv("VORN_TEST_BACKUP");
    std::string mode = mode_text ? mode_text : "ok";
    const char* record = std::getenv("VORN_TEST_CORE_RECORD");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (record)
            std::ofstream(record, std::ios::app) << line << "\n";
        auto request = json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.contains("id"))
            continue;
        json answer = { { "jsonrpc", "2.0" }, { "id", request["id"] } };
        if (request.value("method", "") == "system.backup" && mode == "error")
            answer["error"] = { { "code", -1 }, { "message", "这里不能备份" } };
        else if (request.value("method", "") == "system.backup" && mode == "error_without_message")
            answer["error"] = { { "code", -1 }, { "message", 7 } };
        else
            answer["result"] = { { "ok", true } };
        std::cout << answer.dump() << std::endl;
    }
    return 0;
}
