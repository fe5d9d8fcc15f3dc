// Usage: bench_json_depth [rounds]
// The nesting bound's cost on the Core call path: parsing typical request and answer lines with the bound
// (a bracket pre-scan, then the parse) against the bare parse, side by side in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/bounded_json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vorn::json;

std::string list_answer()
{
    json items = json::array();
    for (int index = 0; index < 40; ++index)
        items.push_back({ { "id", "doc-" + std::to_string(index) }, { "title", "A title with \"quotes\" and 中文" },
            { "progress", index / 40.0 }, { "tags", { "news", "science" } }, { "minutes", index } });
    json result = { { "items", items }, { "total", 40 } };
    return vorn::dump_json({ { "id", 12 }, { "jsonrpc", "2.0" }, { "result", result } });
}

template <typename Parse>
double seconds_for(const std::string& line, int rounds, Parse parse)
{
    std::size_t sink = 0;
    auto begun = Clock::now();
    for (int round = 0; round < rounds; ++round)
        sink += parse(line).size();
    double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
    if (sink == 0)
        std::exit(1);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::vector<std::pair<const char*, std::string>> lines {
        { "request system.ping", R"({"id":1,"jsonrpc":"2.0","method":"system.ping","params":{}})" },
        { "answer documents.list (40)", list_answer() },
    };
    std::printf("%-28s %8s %12s %12s %7s\n", "line", "bytes", "bare us", "bounded us", "ratio");
    for (const auto& [name, line] : lines) {
        auto bare = [](const std::string& text) { return json::parse(text, nullptr, false); };
        auto bounded = [](const std::string& text) { return vorn::parse_bounded_json(text).value; };
        seconds_for(line, rounds / 10, bare);
        // Alternating turns, best of each, so a burst of load on a shared machine hits both alike.
        double bare_seconds = 1e9;
        double bounded_seconds = 1e9;
        for (int turn = 0; turn < 5; ++turn) {
            bare_seconds = std::min(bare_seconds, seconds_for(line, rounds / 5, bare));
            bounded_seconds = std::min(bounded_seconds, seconds_for(line, rounds / 5, bounded));
        }
        std::printf("%-28s %8zu %12.3f %12.3f %6.2fx\n", name, line.size(), bare_seconds * 5e6 / rounds,
            bounded_seconds * 5e6 / rounds, bounded_seconds / bare_seconds);
    }
    return 0;
}
