// Usage: bench_core_dictionary [dict.db]
// Prints p50/p99 of dict.suggest (in process, the whole method body) and of the bare prefix query it
// builds on, over the same typed prefixes, then the Core's start to its first answer with and without
// the full dictionary. Exits 0 with a note when dict.db is missing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dictionary/dictionary.hpp"
#include "kernel/database.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

std::vector<std::string> typed_prefixes(const std::string& path)
{
    auto database = vorn_core::Database::open(path, vorn_core::Database::Mode::ReadOnly);
    std::vector<std::string> prefixes;
    if (!database)
        return prefixes;
    auto rows = (*database)->query("SELECT lower FROM entries WHERE rank < 30000 AND lower NOT LIKE '% %' ORDER BY id");
    if (!rows)
        return prefixes;
    std::mt19937 random(7);
    std::shuffle(rows->begin(), rows->end(), random);
    // Every prefix of 1500 common words, as a learner types them.
    for (std::size_t index = 0; index < std::min<std::size_t>(1500, rows->size()); ++index) {
        std::string word = (*rows)[index]["lower"];
        for (std::size_t length = 1; length <= word.size(); ++length)
            prefixes.push_back(word.substr(0, length));
    }
    std::shuffle(prefixes.begin(), prefixes.end(), random);
    return prefixes;
}

double start_to_first_answer_ms(const std::string& database, const std::string& dictionary)
{
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0)
        return -1;
    std::vector<std::string> arguments { VORN_CORE_BINARY, "--stdio", "--db", database };
    if (!dictionary.empty()) {
        arguments.push_back("--dict");
        arguments.push_back(dictionary);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);

    auto started = Clock::now();
    pid_t pid = 0;
    posix_spawn(&pid, VORN_CORE_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    // The shell's first request after a start.
    std::string request = R"({"id":1,"jsonrpc":"2.0","method":"dict.suggest","params":{"q":"hel","limit":8}})"
                          "\n";
    if (write(input[1], request.data(), request.size()) < 0)
        return -1;
    std::string received;
    char chunk[4096];
    while (received.find('\n') == std::string::npos) {
        ssize_t count = read(output[0], chunk, sizeof chunk);
        if (count <= 0)
            break;
        received.append(chunk, static_cast<std::size_t>(count));
    }
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    close(input[1]);
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : VORN_DEFAULT_DICTIONARY;
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0) {
        std::printf("bench_core_dictionary: %s is missing (run tools/dictionary/fetch.sh); skipped\n", path.c_str());
        return 0;
    }
    auto dictionary = vorn_core::Dictionary::open(path);
    if (!dictionary) {
        std::printf("bench_core_dictionary: cannot open %s: %s\n", path.c_str(), dictionary.error().message.c_str());
        return 1;
    }
    auto prefixes = typed_prefixes(path);
    std::printf("dictionary: %s, %zu typed prefixes\n", path.c_str(), prefixes.size());

    // Warm the page cache and the statement cache alike for both.
    for (std::size_t index = 0; index < std::min<std::size_t>(2000, prefixes.size()); ++index) {
        (void)(*dictionary)->suggest(prefixes[index], 8);
        (void)(*dictionary)->raw_prefix(prefixes[index], 8);
    }
    std::vector<double> suggest_us;
    std::vector<double> raw_us;
    for (const auto& prefix : prefixes) {
        auto started = Clock::now();
        auto suggested = (*dictionary)->suggest(prefix, 8);
        auto middle = Clock::now();
        auto raw = (*dictionary)->raw_prefix(prefix, 8);
        auto ended = Clock::now();
        if (!suggested || !raw)
            return 1;
        suggest_us.push_back(std::chrono::duration<double, std::micro>(middle - started).count());
        raw_us.push_back(std::chrono::duration<double, std::micro>(ended - middle).count());
    }
    double suggest_p50 = percentile(suggest_us, 0.5);
    double suggest_p99 = percentile(suggest_us, 0.99);
    double raw_p50 = percentile(raw_us, 0.5);
    double raw_p99 = percentile(raw_us, 0.99);
    std::printf("dict.suggest        p50 %8.1f us   p99 %8.1f us   (goal p99 <= 1000 us: %s)\n", suggest_p50, suggest_p99,
        suggest_p99 <= 1000 ? "met" : "NOT met");
    std::printf("bare prefix query   p50 %8.1f us   p99 %8.1f us\n", raw_p50, raw_p99);
    std::printf("ratio suggest/bare  p50 %8.2f      p99 %8.2f\n", suggest_p50 / raw_p50, suggest_p99 / raw_p99);

    std::vector<double> chinese_us;
    for (const char* query : { "苹果", "学习", "快", "跑", "美丽的", "电脑", "书", "水", "朋友", "时间" }) {
        for (int repeat = 0; repeat < 20; ++repeat) {
            auto started = Clock::now();
            (void)(*dictionary)->suggest(query, 8);
            chinese_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        }
    }
    std::printf("dict.suggest zh     p50 %8.1f us   p99 %8.1f us\n", percentile(chinese_us, 0.5), percentile(chinese_us, 0.99));

    char folder_template[] = "/tmp/vorn-core-bench-XXXXXX";
    std::string folder = mkdtemp(folder_template);
    std::vector<double> with_dictionary;
    std::vector<double> without_dictionary;
    for (int run = 0; run < 9; ++run) {
        without_dictionary.push_back(start_to_first_answer_ms(folder + "/app.db", ""));
        with_dictionary.push_back(start_to_first_answer_ms(folder + "/app.db", path));
    }
    std::filesystem::remove_all(folder);
    double with_median = percentile(with_dictionary, 0.5);
    double without_median = percentile(without_dictionary, 0.5);
    std::printf("start to first answer: with dictionary %.1f ms, without %.1f ms (median of 9, ratio %.2f)\n",
        with_median, without_median, with_median / without_median);
    return 0;
}
