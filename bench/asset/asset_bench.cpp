// Reads one file in 1 MiB ranges three ways, side by side in one run, on a warm page cache:
//   cat     `cat file > /dev/null`, the floor;
//   pread   pread of each 1 MiB range into one reused buffer;
//   handler the asset request handler answering "bytes=i-(i+1MiB-1)" for each range (path
//           decoding, scope check, open, fstat, content type, read, headers).
// Usage: asset_bench [size-in-MiB (300)] [rounds (3)]. Prints MB/s (best round) and the ratios.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "asset_protocol/asset_request.hpp"
#include "asset_protocol/asset_scope.hpp"
#include "util/unique_fd.hpp"

using namespace vorn_lib::asset_protocol;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// posix_spawnp takes the environment explicitly; passing environ gives cat the bench's own PATH
// and settings.
extern char** environ;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

// Turns a filesystem path into a request path: a leading slash, then every byte that is not a
// letter, digit, '-', '_' or '.' written as %XX in uppercase hex, slashes included. For example
// "/tmp/a b" becomes "/%2Ftmp%2Fa%20b".
std::string url_path(const std::string& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded = "/";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += { '%', hex[c >> 4], hex[c & 15] };
        }
    }
    return encoded;
}

// Writes in whole 1 MiB blocks, so a partial last block would be rounded up. main always asks for
// whole MiB, so the file ends exactly at size. Returns false if the file cannot be created or any
// write comes up short.
bool make_file(const fs::path& path, uint64_t size)
{
    vorn::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    std::string block(MiB, '\0');
    // Every 8-byte word of each block comes from a xorshift step on this state, so the file holds
    // varied bytes rather than one repeated value, and a given size always yields the same
    // contents.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint64_t written = 0; written < size; written += MiB) {
        for (size_t i = 0; i < block.size(); i += 8) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            std::memcpy(&block[i], &state, 8);
        }
        if (::write(fd.get(), block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            return false;
    }
    return true;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Times a whole cat run, process start included, with its standard output opened on /dev/null.
// Returns -1 if cat cannot be started or its wait status is not 0.
double run_cat(const fs::path& path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string file = path.string();
    char* argv[] = { const_cast<char*>("cat"), file.data(), nullptr };
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    double took = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? took : -1;
}

// Timing starts before open, so the open is counted as the handler's own open is. A read returning
// zero or an error, or a total other than size, makes the run -1.
double run_pread(const fs::path& path, uint64_t size)
{
    auto start = Clock::now();
    vorn::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> buffer(MiB);
    uint64_t total = 0;
    for (uint64_t offset = 0; offset < size; offset += MiB) {
        ssize_t got = ::pread(fd.get(), buffer.data(), MiB, static_cast<off_t>(offset));
        if (got <= 0)
            return -1;
        total += static_cast<uint64_t>(got);
    }
    double took = seconds_since(start);
    return total == size ? took : -1;
}

// Sends one request per MiB with an inclusive range: offset 0 asks for "bytes=0-1048575". Any
// answer but 206, or bodies not summing to size, makes the run -1.
double run_handler(const fs::path& path, uint64_t size, const AssetScope& scope, BodyBudget& budget)
{
    std::string url = url_path(path.string());
    std::string origin = "app://localhost";
    auto start = Clock::now();
    uint64_t total = 0;
    for (uint64_t offset = 0; offset < size; offset += MiB) {
        std::string range = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + MiB - 1);
        auto response = answer_asset_request("GET", url, range, origin, scope, budget);
        if (response.status != 206)
            return -1;
        total += response.body.size();
    }
    double took = seconds_since(start);
    return total == size ? took : -1;
}

// Returns the shortest timing over rounds. It returns -1 as soon as any round fails, and 0 when
// rounds is zero or less.
template <typename F> double best_of(int rounds, F&& run)
{
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        double took = run();
        if (took < 0)
            return -1;
        if (best == 0 || took < best)
            best = took;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    // The size argument counts MiB: "300" gives 314572800 bytes.
    uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300) * MiB;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    // mkdtemp replaces the XXXXXX in place, so templ then names the created directory.
    std::string templ = (fs::temp_directory_path() / "vorn-asset-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        return 1;
    fs::path app = fs::path(templ) / "app.vorn";
    fs::create_directories(app / "media");
    fs::path file = app / "media" / "bench.mp3";
    int status = 0;
    if (!make_file(file, size)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        status = 1;
    } else {
        AssetScope scope = AssetScope::from_config({ "$APPDATA/assets/**", "$APPDATA/media/**" }, app);
        run_cat(file); // warm the page cache
        double cat = best_of(rounds, [&] { return run_cat(file); });
        double pread = best_of(rounds, [&] { return run_pread(file, size); });
        double handler = best_of(rounds, [&] { return run_handler(file, size, scope, *asset_body_budget()); });
        if (cat < 0 || pread < 0 || handler < 0) {
            std::fprintf(stderr, "a reader failed\n");
            status = 1;
        } else {
            // Gives decimal megabytes per second: 314572800 bytes in 0.1 s is about 3146.
            auto rate = [&](double took) { return size / took / 1e6; };
            std::printf("asset P5 (no web view), %llu MiB in 1 MiB ranges, best of %d\n",
                static_cast<unsigned long long>(size / MiB), rounds);
            std::printf("  cat      %8.0f MB/s\n", rate(cat));
            std::printf("  pread    %8.0f MB/s\n", rate(pread));
            std::printf("  handler  %8.0f MB/s\n", rate(handler));
            // Times are inverse to rates, so pread/handler is the handler's rate over pread's: 0.1
            // s against 0.25 s prints 0.40.
            std::printf("  handler/pread %.2f (goal >= 0.5)   handler/cat %.2f\n", pread / handler, cat / handler);
        }
    }
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing; the exit status stays as set
    // above.
    fs::remove_all(templ, ignored);
    return status;
}
