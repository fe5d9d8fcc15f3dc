// Usage: bench_core_dictionary [dict.db]
// Prints, side by side in one run on the full dictionary:
// - dict.suggest (in process, the whole method body) against the bare prefix query it builds on, over the
//   same typed prefixes (goal: p99 ratio within 10);
// - dict.suggest on misspellings (mode "similar") against the prefix mode (goal: p50 and p99 ratios
//   within 5);
// - dict.suggest round trips through a running vorn-core while it stores a 5-million-character text,
//   against the same round trips while it is idle (goal: p99 ratio within 5);
// - the Core's start to its first answer with and without the dictionary.
// Exits 0 with a note when dict.db is missing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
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

// Takes the values by copy and sorts them, then picks index floor(fraction × (n − 1)) with no
// interpolation. Of 200 values, 0.99 picks index 197; of 9 values, 0.5 picks index 4, the median.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Reads single-word entries (no space) ranked under 30000 from the dictionary opened read-only.
// The list is empty when the file or the query fails.
std::vector<std::string> typed_prefixes(const std::string& path)
{
    auto database = vorn_core::Database::open(path, vorn_core::Database::Mode::ReadOnly);
    std::vector<std::string> prefixes;
    if (!database)
        return prefixes;
    auto rows = (*database)->query("SELECT lower FROM entries WHERE rank < 30000 AND lower NOT LIKE '% %' ORDER BY id");
    if (!rows)
        return prefixes;
    // The fixed seed gives the same words in the same order on every run, so runs compare.
    std::mt19937 random(7);
    std::shuffle(rows->begin(), rows->end(), random);
    // Every prefix of 1500 common words, as a learner types them.
    for (std::size_t index = 0; index < std::min<std::size_t>(1500, rows->size()); ++index) {
        std::string word = (*rows)[index]["lower"];
        // Makes one prefix per byte length: "cat" gives "c", "ca" and "cat".
        for (std::size_t length = 1; length <= word.size(); ++length)
            prefixes.push_back(word.substr(0, length));
    }
    // Shuffled so that consecutive queries do not grow one word a letter at a time.
    std::shuffle(prefixes.begin(), prefixes.end(), random);
    return prefixes;
}

// Wall-clock and thread CPU times of calls, in microseconds. On a machine shared with other work the
// wall-clock tail holds the time the thread waited for a processor; the CPU times do not.
struct Timings {
    std::vector<double> wall;
    std::vector<double> cpu;

    // Returns processor time used by the calling thread alone, in microseconds.
    static double cpu_now_us()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    }

    // Records both times whether the call succeeds or not, and passes its result on.
    template <typename Call>
    bool time(Call call)
    {
        double cpu_started = cpu_now_us();
        auto started = Clock::now();
        bool ok = call();
        wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        cpu.push_back(cpu_now_us() - cpu_started);
        return ok;
    }

    // Appends another set's samples, keeping the wall and cpu lists the same length.
    void add(const Timings& other)
    {
        wall.insert(wall.end(), other.wall.begin(), other.wall.end());
        cpu.insert(cpu.end(), other.cpu.begin(), other.cpu.end());
    }

    void print(const char* name) const
    {
        std::printf("%-22s wall p50 %8.1f us  p99 %8.1f us   cpu p50 %8.1f us  p99 %8.1f us   (%zu calls)\n", name,
            percentile(wall, 0.5), percentile(wall, 0.99), percentile(cpu, 0.5), percentile(cpu, 0.99), wall.size());
    }
};

// Compares p99 with p99 on both clocks: an anchor p99 of 40 us and a measured p99 of 300 us give
// 7.50, which meets a goal of 10.
void print_ratio(const char* name, const Timings& measured, const Timings& anchor, double goal)
{
    double wall = percentile(measured.wall, 0.99) / percentile(anchor.wall, 0.99);
    double cpu = percentile(measured.cpu, 0.99) / percentile(anchor.cpu, 0.99);
    std::printf("ratio %-16s p99 wall %6.2f  cpu %6.2f   (goal <= %.0f: wall %s, cpu %s)\n", name, wall, cpu, goal,
        wall <= goal ? "met" : "NOT met", cpu <= goal ? "met" : "NOT met");
}

// Common words with one slip each: a letter dropped, doubled, swapped with the next or replaced.
std::vector<std::string> typed_misspellings(const std::string& path)
{
    auto database = vorn_core::Database::open(path, vorn_core::Database::Mode::ReadOnly);
    std::vector<std::string> typed;
    if (!database)
        return typed;
    // Takes words of four or more letters; the GLOB rejects any word holding a character outside a
    // to z.
    auto rows = (*database)->query(
        "SELECT lower FROM entries WHERE rank < 30000 AND length(lower) >= 4 AND lower NOT GLOB '*[^a-z]*' ORDER BY id");
    if (!rows)
        return typed;
    std::mt19937 random(11);
    std::shuffle(rows->begin(), rows->end(), random);
    for (std::size_t index = 0; index < std::min<std::size_t>(3000, rows->size()); ++index) {
        std::string word = (*rows)[index]["lower"];
        // at runs from 0 to size − 2, so word[at + 1] exists for the swap; for a four-letter word
        // at is 0, 1 or 2.
        std::size_t at = random() % (word.size() - 1);
        // index % 4 rotates the four slips, so each one takes about a quarter of the 3000 words.
        switch (index % 4) {
        case 0: word.erase(at, 1); break;
        case 1: word.insert(at, 1, word[at]); break;
        case 2: std::swap(word[at], word[at + 1]); break;
        default: word[at] = static_cast<char>('a' + random() % 26); break;
        }
        typed.push_back(word);
    }
    // Ten fixed misspellings join the generated ones.
    for (const char* word : { "acommodate", "recieve", "definately", "seperate", "occured", "tommorow", "neccessary",
             "enviroment", "goverment", "existance" })
        typed.push_back(word);
    return typed;
}

// A vorn-core child behind its pipes: request lines in, answer and event lines out.
class CoreChild {
public:
    // Starts the Core binary with the database, adding --dict only when dictionary is not empty.
    // If a pipe cannot be made it returns early with m_pid 0, which started() reports as false.
    CoreChild(const std::string& database, const std::string& dictionary)
    {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            return;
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
        // The child reads requests from input's read end and writes lines into output's write end.
        // Its copies of the parent's ends are closed so they do not hold the pipes open.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        posix_spawn(&m_pid, VORN_CORE_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copies of the child's ends, so a read on m_output sees end of file
        // once the child's output closes.
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }

    // Closing m_input first gives the child end of file on its input; the destructor then blocks
    // until the child exits.
    ~CoreChild()
    {
        close(m_input);
        close(m_output);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

    // Sends a request and reads lines until its answer; events met meanwhile are counted by name.
    vorn::json call(const std::string& method, const vorn::json& params)
    {
        // Writes the whole line across short writes, then reads and drops every line with another
        // id, events included, until the matching answer. Returns null on a failed write or at end
        // of output.
        long long id = ++m_next_id;
        std::string line = vorn::json { { "id", id }, { "jsonrpc", "2.0" }, { "method", method }, { "params", params } }.dump() + "\n";
        for (std::size_t written = 0; written < line.size();) {
            ssize_t count = write(m_input, line.data() + written, line.size() - written);
            if (count <= 0)
                return nullptr;
            written += static_cast<std::size_t>(count);
        }
        for (;;) {
            auto message = next_line();
            if (message.is_null())
                return nullptr;
            if (message.contains("id") && message["id"] == id)
                return message;
        }
    }

    // The next line as JSON; null at the end of the output.
    vorn::json next_line()
    {
        for (;;) {
            std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                // Parsed with exceptions off, so a malformed line comes back discarded. It is
                // returned as an empty object, so call keeps reading instead of taking it for end
                // of output.
                vorn::json message = vorn::json::parse(m_buffer.substr(0, end), nullptr, false);
                m_buffer.erase(0, end + 1);
                // An event line counts once under its params.event name, whether or not call was
                // waiting for it.
                if (message.is_object() && message.value("method", "") == "event")
                    ++m_events[message["params"].value("event", "")];
                return message.is_discarded() ? vorn::json::object() : message;
            }
            char chunk[65536];
            ssize_t count = read(m_output, chunk, sizeof chunk);
            if (count <= 0)
                return nullptr;
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // A name never seen reads as 0, and the map then holds that name.
    int events(const std::string& name) { return m_events[name]; }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = 0;
    int m_input = -1;
    int m_output = -1;
    long long m_next_id = 0;
    std::string m_buffer;
    std::map<std::string, int> m_events;
};

// Times the spawn, the Core's start and its first dict.suggest answer. The destructor's shutdown
// runs after the duration is taken, so it is not counted.
double start_to_first_answer_ms(const std::string& database, const std::string& dictionary)
{
    auto started = Clock::now();
    CoreChild core(database, dictionary);
    // The shell's first request after a start.
    core.call("dict.suggest", { { "q", "hel" }, { "limit", 8 } });
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// A text of about `characters` characters of common words in sentences.
std::string long_text(const std::vector<std::string>& words, std::size_t characters, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    text.reserve(characters + 64);
    // Builds sentences of 14 random words, turning the last space into a full stop; about one
    // sentence in six ends a paragraph. The loop stops once the size reaches characters, so the
    // text overshoots by up to one sentence.
    while (text.size() < characters) {
        for (int count = 0; count < 14; ++count)
            text += words[random() % words.size()] + " ";
        text.back() = '.';
        text += random() % 6 == 0 ? "\n\n" : " ";
    }
    return text;
}

// dict.suggest round trips to a running Core, idle and while it stores 5-million-character texts.
void suggest_during_import(const std::string& dictionary, const std::vector<std::string>& prefixes,
    const std::vector<std::string>& words)
{
    char folder_template[] = "/tmp/vorn-core-bench-XXXXXX";
    std::string folder = mkdtemp(folder_template);
    {
        CoreChild core(folder + "/app.db", dictionary);
        auto round_trip = [&](const std::string& prefix) {
            auto started = Clock::now();
            core.call("dict.suggest", { { "q", prefix }, { "limit", 8 } });
            return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
        };
        std::vector<double> idle_us;
        // Takes 2000 idle round trips, cycling through the prefixes, as the baseline.
        for (std::size_t index = 0; index < 2000; ++index)
            idle_us.push_back(round_trip(prefixes[index % prefixes.size()]));
        std::vector<double> busy_us;
        double import_ms = 0;
        for (unsigned run = 0; run < 3; ++run) {
            // Seeds 1, 2 and 3 give a different text for each import.
            std::string text = long_text(words, 5000000, run + 1);
            auto started = Clock::now();
            core.call("documents.import", { { "source", { { "type", "text" }, { "text", text } } } });
            // call returns on the import's answer. Timed suggest round trips then continue until
            // one more import.done event has been counted, by either call or next_line.
            int done = core.events("import.done");
            for (std::size_t index = 0; core.events("import.done") == done; ++index)
                busy_us.push_back(round_trip(prefixes[(index * 7) % prefixes.size()]));
            // import_ms sums each import from its request to its done event, the suggest calls in
            // between included.
            import_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        }
        double idle_p99 = percentile(idle_us, 0.99);
        double busy_p99 = percentile(busy_us, 0.99);
        std::printf("suggest round trip idle          p50 %8.1f us   p99 %8.1f us   (%zu calls)\n",
            percentile(idle_us, 0.5), idle_p99, idle_us.size());
        std::printf("suggest round trip during import p50 %8.1f us   p99 %8.1f us   (%zu calls over 3 imports, %.0f ms)\n",
            percentile(busy_us, 0.5), busy_p99, busy_us.size(), import_ms);
        // The goal is a busy p99 of at most five times the idle p99: an idle 80 us allows up to
        // 400 us.
        std::printf("ratio during/idle                p99 %8.2f   (goal <= 5: %s)\n", busy_p99 / idle_p99,
            busy_p99 <= 5 * idle_p99 ? "met" : "NOT met");
    }
    std::filesystem::remove_all(folder);
}

} // namespace

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : VORN_DEFAULT_DICTIONARY;
    // A missing or empty dictionary file skips the bench with exit status 0.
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
    // Three passes; the one with the lowest dict.suggest p99 was the least disturbed by other work.
    Timings suggest;
    Timings raw;
    Timings similar;
    auto misspellings = typed_misspellings(path);
    for (int pass = 0; pass < 3; ++pass) {
        Timings suggest_pass;
        Timings raw_pass;
        for (const auto& prefix : prefixes) {
            // The && times the bare query only after suggest succeeds; any failure ends the bench
            // with status 1.
            bool ok = suggest_pass.time([&]() { return bool((*dictionary)->suggest(prefix, 8)); })
                && raw_pass.time([&]() { return bool((*dictionary)->raw_prefix(prefix, 8)); });
            if (!ok)
                return 1;
        }
        Timings similar_pass;
        for (const auto& typed : misspellings) {
            bool similar_mode = false;
            // Each misspelling is timed into a scratch set and kept only when the answer's mode is
            // "similar". Misspellings answered in prefix mode stay out of the similar timings.
            Timings once;
            if (!once.time([&]() {
                    auto suggested = (*dictionary)->suggest(typed, 8);
                    similar_mode = suggested && (*suggested)["mode"] == "similar";
                    return bool(suggested);
                }))
                return 1;
            if (similar_mode)
                similar_pass.add(once);
        }
        // Keeps the pass with the lowest suggest CPU p99. All three sets come from that one pass,
        // so their ratios compare timings taken together.
        if (pass == 0 || percentile(suggest_pass.cpu, 0.99) < percentile(suggest.cpu, 0.99)) {
            suggest = std::move(suggest_pass);
            raw = std::move(raw_pass);
            similar = std::move(similar_pass);
        }
    }
    std::printf("least disturbed of 3 passes:\n");
    suggest.print("dict.suggest prefix");
    raw.print("bare prefix query");
    print_ratio("suggest / bare", suggest, raw, 10);
    similar.print("dict.suggest similar");
    print_ratio("similar / prefix", similar, suggest, 5);
    // The p50 ratio is printed without a met verdict.
    std::printf("ratio similar / prefix p50 wall %6.2f  cpu %6.2f   (goal <= 5)\n",
        percentile(similar.wall, 0.5) / percentile(suggest.wall, 0.5), percentile(similar.cpu, 0.5) / percentile(suggest.cpu, 0.5));

    // Runs ten Chinese queries 20 times each, 200 timings, with no warm-up pass before them.
    std::vector<double> chinese_us;
    for (const char* query : { "苹果", "学习", "快", "跑", "美丽的", "电脑", "书", "水", "朋友", "时间" }) {
        for (int repeat = 0; repeat < 20; ++repeat) {
            auto started = Clock::now();
            (void)(*dictionary)->suggest(query, 8);
            chinese_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        }
    }
    std::printf("dict.suggest zh     p50 %8.1f us   p99 %8.1f us\n", percentile(chinese_us, 0.5), percentile(chinese_us, 0.99));

    // Prefixes of three bytes or more serve as the vocabulary of the imported texts.
    std::vector<std::string> words;
    for (const auto& prefix : prefixes)
        if (prefix.size() >= 3)
            words.push_back(prefix);
    suggest_during_import(path, prefixes, words);

    char folder_template[] = "/tmp/vorn-core-bench-XXXXXX";
    std::string folder = mkdtemp(folder_template);
    std::vector<double> with_dictionary;
    std::vector<double> without_dictionary;
    // Runs without and with the dictionary alternate on each of the nine runs against one database
    // path, so drift over the run touches both alike.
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
