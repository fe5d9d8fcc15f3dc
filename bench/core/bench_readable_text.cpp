// Usage: bench_readable_text [rounds] [largest size in bytes]
// Pages and Markdown files shaped to be slow or greedy against a plain document of the same size, at
// 100 KB, 1 MB and the 10 MB download cap: the reader's processor time (steadier than wall time on a shared
// machine) and its peak memory, each run in a fresh child process so that one run's memory does not hide
// the next one's. Best of `rounds` for the time.
#include <algorithm>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostile_documents.hpp"
#include "library/readable_text.hpp"

namespace {

constexpr int kTimeoutSeconds = 120;

struct Run {
    double seconds = -1; // below zero when the run did not end in time
    long peak_kb = 0;
};

long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

double processor_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::size_t read_document(const std::string& document, hostile::Format format)
{
    vorn_core::ReadableText text = format == hostile::Format::Html ? vorn_core::readable_from_html(document)
                                                                   : vorn_core::readable_from_markdown(document);
    std::size_t size = text.title.size();
    for (const auto& paragraph : text.paragraphs)
        size += paragraph.size();
    return size;
}

// One read in a child process: its time and how far its resident memory rose above where it began.
Run run_once(const std::string& document, hostile::Format format)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        std::exit(1);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        long base = status_kb("VmRSS:");
        // Small documents are read a few times over, so that their time is not lost in the clock's grain.
        const std::size_t reads = std::max<std::size_t>(1, (4u << 20) / std::max<std::size_t>(document.size(), 1));
        double begun = processor_seconds();
        volatile std::size_t sink = 0;
        for (std::size_t read = 0; read < reads; ++read)
            sink = sink + read_document(document, format);
        Run run { (processor_seconds() - begun) / static_cast<double>(reads), status_kb("VmHWM:") - base };
        (void)!write(pipe_ends[1], &run, sizeof run);
        _exit(0);
    }
    close(pipe_ends[1]);
    Run run;
    pollfd ready { pipe_ends[0], POLLIN, 0 };
    if (poll(&ready, 1, kTimeoutSeconds * 1000) == 1 && read(pipe_ends[0], &run, sizeof run) != sizeof run)
        run = {};
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pipe_ends[0]);
    return run;
}

// Alternating turns, best time and highest peak of each, so a burst of load on a shared machine hits both alike.
std::pair<Run, Run> compare(const std::string& reference, const std::string& shape, hostile::Format format, int rounds)
{
    Run best_reference { 1e9, 0 };
    Run best_shape { 1e9, 0 };
    for (int round = 0; round < rounds; ++round) {
        for (auto [document, best] : { std::pair { &reference, &best_reference }, std::pair { &shape, &best_shape } }) {
            if (best->seconds < 0)
                continue;
            Run run = run_once(*document, format);
            best->seconds = run.seconds < 0 ? -1 : std::min(best->seconds, run.seconds);
            best->peak_kb = std::max(best->peak_kb, run.peak_kb);
        }
    }
    return { best_reference, best_shape };
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::size_t largest = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10u << 20;
    std::printf("%-28s %9s %9s %9s %7s %9s %9s %s\n", "shape", "bytes", "plain s", "shape s", "ratio", "plain MB",
        "shape MB", "memory bound");
    bool within = true;
    for (std::size_t size : { std::size_t(100) << 10, std::size_t(1) << 20, std::size_t(10) << 20 }) {
        if (size > largest)
            break;
        std::string page = hostile::plain_page(size);
        std::string markdown = hostile::plain_markdown(size);
        for (const hostile::Shape& shape : hostile::shapes()) {
            std::string document = shape.build(size);
            bool html = shape.format == hostile::Format::Html;
            auto [plain, hostile_run] = compare(html ? page : markdown, document, shape.format, rounds);
            double ratio = hostile_run.seconds < 0 ? -1 : hostile_run.seconds / plain.seconds;
            double bound_mb = 100 + 10.0 * document.size() / (1 << 20);
            double peak_mb = hostile_run.peak_kb / 1024.0;
            bool ok = ratio >= 0 && ratio <= 3 && peak_mb <= bound_mb;
            within = within && ok;
            std::printf("%-28s %9zu %9.3f %9.3f %6.2fx %9.1f %9.1f %6.0f %s\n", shape.name, document.size(),
                plain.seconds, hostile_run.seconds, ratio, plain.peak_kb / 1024.0, peak_mb, bound_mb,
                ok ? "" : "OVER");
            std::fflush(stdout);
        }
    }
    std::printf("%s\n", within ? "every shape within 3x the plain time and its memory bound"
                               : "some shape past 3x the plain time or its memory bound");
    return within ? 0 : 1;
}
