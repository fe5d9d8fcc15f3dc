// A scripted stand-in for the Core host: replays the lines and actions of the script named by
// VORN_STANDIN_SCRIPT, so tests can produce every line order and failure of the line protocol.
// It records its arguments, environment and every line it reads to VORN_STANDIN_RECORD.
//
// Script, one action per line ($ID is the id of the last request read):
//   expect            read one line from standard input
//   out TEXT          write TEXT and "\n" to standard output
//   raw HEX           write raw bytes to standard output
//   err TEXT          write TEXT and "\n" to standard error
//   errraw HEX        write raw bytes to standard error
//   sleep MS          pause
//   touch PATH        create a file (tells the test that a point was reached)
//   wait-file PATH    pause until a file exists
//   close-stdout      close standard output, keep running
//   close-stderr      close standard error, keep running
//   wait-eof          read (and record) standard input until it ends
//   echo              answer every request {"id":N,...} with {"id":N,"jsonrpc":"2.0","result":{}} until input ends
//   flood N SIZE      write N events {"event":"flood","data":{"n":i,"pad":SIZE bytes}} as fast as the pipe takes them
//   ignore-term       ignore SIGTERM from now on
//   hang              sleep until killed
//   exit CODE         end with the code
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_last_id = "null";
FILE* g_record = nullptr;

void record(const std::string& text)
{
    if (!g_record)
        return;
    std::fputs(text.c_str(), g_record);
    std::fputc('\n', g_record);
    std::fflush(g_record);
}

void write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

std::string from_hex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string substitute(std::string text)
{
    for (size_t at = text.find("$ID"); at != std::string::npos; at = text.find("$ID", at + g_last_id.size()))
        text.replace(at, 3, g_last_id);
    return text;
}

// Reads one line from standard input without stdio buffering; false at the end.
bool read_line(std::string& line)
{
    line.clear();
    char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
}

// The id member of a request line as written ("null" when absent).
std::string id_of(const std::string& line)
{
    auto at = line.find("\"id\":");
    if (at == std::string::npos)
        return "null";
    size_t start = at + 5;
    size_t end = start;
    if (end < line.size() && line[end] == '"') {
        end = line.find('"', end + 1);
        return line.substr(start, end + 1 - start);
    }
    while (end < line.size() && line[end] != ',' && line[end] != '}')
        ++end;
    return line.substr(start, end - start);
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void echo_loop()
{
    // Buffered reading: this mode serves benchmarks.
    std::string pending;
    char buffer[65536];
    std::string out;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        out.clear();
        for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
            std::string line = pending.substr(start, newline - start);
            out += "{\"id\":" + id_of(line) + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n";
        }
        pending.erase(0, start);
        write_all(STDOUT_FILENO, out);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* path = std::getenv("VORN_STANDIN_RECORD"))
        g_record = std::fopen(path, "a");
    for (int i = 1; i < argc; ++i)
        record(std::string("arg: ") + argv[i]);
    for (const char* name : { "VORN_VERSION", "VORN_RESOURCE_DIR" }) {
        const char* value = std::getenv(name);
        record(std::string("env: ") + name + "=" + (value ? value : "<unset>"));
    }
    const char* script_path = std::getenv("VORN_STANDIN_SCRIPT");
    if (!script_path) {
        echo_loop();
        return 0;
    }
    std::ifstream script(script_path);
    std::string action;
    while (std::getline(script, action)) {
        auto space = action.find(' ');
        std::string verb = action.substr(0, space);
        std::string rest = space == std::string::npos ? "" : action.substr(space + 1);
        if (verb == "expect") {
            std::string line;
            if (!read_line(line)) {
                record("eof");
                continue;
            }
            record("in: " + line);
            g_last_id = id_of(line);
        } else if (verb == "out") {
            write_all(STDOUT_FILENO, substitute(rest) + "\n");
        } else if (verb == "raw") {
            write_all(STDOUT_FILENO, from_hex(rest));
        } else if (verb == "err") {
            write_all(STDERR_FILENO, substitute(rest) + "\n");
        } else if (verb == "errraw") {
            write_all(STDERR_FILENO, from_hex(rest));
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        } else if (verb == "touch") {
            std::ofstream(rest).put('\n');
        } else if (verb == "wait-file") {
            while (!exists(rest))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (verb == "close-stdout") {
            ::close(STDOUT_FILENO);
        } else if (verb == "close-stderr") {
            ::close(STDERR_FILENO);
        } else if (verb == "wait-eof") {
            std::string line;
            while (read_line(line))
                record("in: " + line);
            record("eof");
        } else if (verb == "flood") {
            auto gap = rest.find(' ');
            long count = std::stol(rest.substr(0, gap));
            std::string pad(gap == std::string::npos ? 0 : std::stoul(rest.substr(gap + 1)), 'x');
            std::string batch;
            for (long i = 0; i < count; ++i) {
                batch += "{\"method\":\"event\",\"params\":{\"data\":{\"n\":" + std::to_string(i) + ",\"pad\":\"" + pad
                    + "\"},\"event\":\"flood\"}}\n";
                if (batch.size() >= 65536 || i + 1 == count) {
                    write_all(STDOUT_FILENO, batch);
                    batch.clear();
                }
            }
        } else if (verb == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (verb == "echo") {
            echo_loop();
        } else if (verb == "hang") {
            for (;;)
                ::pause();
        } else if (verb == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}
