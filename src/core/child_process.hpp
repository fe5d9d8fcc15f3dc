#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "util/unique_fd.hpp"
#include "util/result.hpp"

namespace vorn_lib::core {

using vorn::UniqueFd;

// A started child process: its id, whether it has been reaped, and its three pipe ends until they
// are taken. Dropping it closes the ends still held; it neither signals nor reaps the process.
class ChildProcess {
public:
    pid_t pid() const { return m_pid; }
    bool reaped() const { return m_reaped; }

    std::optional<UniqueFd> take_stdin() { return std::exchange(m_stdin, std::nullopt); }
    std::optional<UniqueFd> take_stdout() { return std::exchange(m_stdout, std::nullopt); }
    std::optional<UniqueFd> take_stderr() { return std::exchange(m_stderr, std::nullopt); }

    // SIGKILL unless already reaped; a failure is ignored.
    void kill();
    // Waits until the process has ended and reaps it; a failure is ignored.
    void wait();
    // SIGTERM unless already reaped; a failure is ignored.
    void terminate();
    // Waits at most `limit` for the process to end and reaps it then; true when it has ended (or
    // cannot be waited for).
    bool wait_for(std::chrono::milliseconds limit);

    // Starts the executable with the arguments, the shell's environment plus `extra_environment`
    // (replacing variables of the same names), the inherited working directory, and a new pipe for
    // each of standard input, output and error. The error is the system's text of the refusal.
    static vorn::Result<ChildProcess> spawn(const std::filesystem::path& executable,
        const std::vector<std::string>& arguments,
        const std::vector<std::pair<std::string, std::string>>& extra_environment);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::optional<UniqueFd> m_stdin;
    std::optional<UniqueFd> m_stdout;
    std::optional<UniqueFd> m_stderr;
};

} // namespace vorn_lib::core
