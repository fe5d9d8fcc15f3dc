// CoreProcess::call of a no-op method against a raw pipe ping-pong with the same echoing stand-in
// Core, with 1 and 8 callers. Prints calls per second and the ratio of the two round trips.
//   bench_core_call [calls]
// With --raw, only the raw ping-pong of one method against a Core host of choice (the page bench
// measures the real Core's own round trip this way). With a gap, each call waits that long first, untimed,
// so the Core sits idle between calls as it does between a page's calls:
//   bench_core_call --raw CORE METHOD [calls] [gap in microseconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/child_process.hpp"
#include "core/core_process.hpp"
#include "fake_app.hpp"

using namespace vorn_lib::core;
using Clock = std::chrono::steady_clock;

namespace {

// A raw ping-pong: one request line out, one answer line back, on the stand-in's pipes.
class RawPipe {
public:
    explicit RawPipe(const std::string& executable = VORN_STANDIN_CORE, std::vector<std::string> arguments = { "--stdio" },
        std::string method = "noop")
        : m_method(std::move(method))
    {
        auto child = ChildProcess::spawn(executable, arguments, {});
        if (!child) {
            std::fprintf(stderr, "cannot start the stand-in: %s\n", child.error().c_str());
            std::exit(1);
        }
        m_child = std::move(*child);
        m_in = std::move(*m_child.take_stdin());
        m_out = std::move(*m_child.take_stdout());
    }
    ~RawPipe()
    {
        m_in.reset();
        m_child.kill();
        m_child.wait();
    }

    void ping(uint64_t id)
    {
        std::string line
            = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":\"" + m_method + "\",\"params\":{}}\n";
        for (size_t done = 0; done < line.size();) {
            ssize_t n = ::write(m_in.get(), line.data() + done, line.size() - done);
            if (n <= 0)
                std::exit(2);
            done += static_cast<size_t>(n);
        }
        for (;;) {
            auto newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                m_buffer.erase(0, newline + 1);
                return;
            }
            char chunk[8192];
            ssize_t n = ::read(m_out.get(), chunk, sizeof chunk);
            if (n <= 0)
                std::exit(3);
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    std::string m_method;
    ChildProcess m_child;
    UniqueFd m_in, m_out;
    std::string m_buffer;
};

template <typename Body>
double run(int callers, int calls, Body body)
{
    auto begun = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < calls / callers; ++i)
                body(t, i);
        });
    for (auto& thread : threads)
        thread.join();
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

} // namespace

// Prints the mean round trip in microseconds, best of three rounds.
int raw_only(const std::string& core, const std::string& method, int calls, int gap_us)
{
    char pattern[] = "/tmp/vorn-bench-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    double best = 0;
    {
        RawPipe raw(core, { "--stdio", "--db", dir + "/app.db" }, method);
        uint64_t id = 0;
        for (int i = 0; i < 200; ++i)
            raw.ping(++id);
        for (int round = 0; round < 3; ++round) {
            double seconds = 0;
            if (gap_us <= 0) {
                seconds = run(1, calls, [&](int, int) { raw.ping(++id); });
            } else {
                for (int i = 0; i < calls; ++i) {
                    std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
                    auto begun = Clock::now();
                    raw.ping(++id);
                    seconds += std::chrono::duration<double>(Clock::now() - begun).count();
                }
            }
            double us = seconds * 1e6 / calls;
            best = round == 0 ? us : std::min(best, us);
        }
    }
    std::filesystem::remove_all(dir);
    std::printf("%.1f\n", best);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 3 && std::string(argv[1]) == "--raw")
        return raw_only(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 2000, argc > 5 ? std::atoi(argv[5]) : 0);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 40000;
    ::unsetenv("VORN_STANDIN_SCRIPT");
    ::unsetenv("VORN_STANDIN_RECORD");
    char pattern[] = "/tmp/vorn-bench-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);

    auto app = std::make_shared<bridge_test::FakeApp>();
    auto core = std::make_shared<CoreProcess>(app, CoreProcess::Options { VORN_STANDIN_CORE, dir + "/resources" });
    {
        std::lock_guard op(core->op_lock());
        if (auto started = core->spawn(); !started) {
            std::fprintf(stderr, "cannot start: %s\n", started.error().c_str());
            return 1;
        }
    }
    RawPipe raw;
    std::mutex raw_lock;
    uint64_t raw_id = 0;
    auto raw_call = [&](int, int) {
        std::lock_guard lock(raw_lock);
        raw.ping(++raw_id);
    };
    auto core_call = [&](int, int) {
        auto answer = core->call("noop", vorn::json::object(), std::chrono::seconds(60));
        if (!answer.contains("result"))
            std::exit(4);
    };

    // Warm up both paths.
    run(1, 2000, raw_call);
    run(8, 8000, core_call);

    std::printf("%-34s %12s %12s\n", "case", "calls/s", "us/call");
    double ratio_1 = 0, ratio_8 = 0;
    for (int callers : { 1, 8 }) {
        double raw_seconds = run(callers, calls, raw_call);
        double call_seconds = run(callers, calls, core_call);
        std::printf("raw pipe ping-pong, %d caller(s)%*s %12.0f %12.2f\n", callers, callers == 1 ? 3 : 3, "",
            calls / raw_seconds, raw_seconds * 1e6 / calls);
        std::printf("CoreProcess::call, %d caller(s)%*s %12.0f %12.2f\n", callers, 4, "", calls / call_seconds,
            call_seconds * 1e6 / calls);
        (callers == 1 ? ratio_1 : ratio_8) = call_seconds / raw_seconds;
    }
    std::printf("ratio call/raw: 1 caller %.2fx, 8 callers %.2fx (goal <= 2x; >= 50000 calls/s with 8 callers)\n",
        ratio_1, ratio_8);

    std::lock_guard op(core->op_lock());
    core->stop();
    return 0;
}
