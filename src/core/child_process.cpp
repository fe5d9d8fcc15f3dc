/*
 * Starts a child with posix_spawn, wired to three fresh pipes, and signals or reaps it later.
 * spawn maps the child's pipe ends onto descriptors 0 to 2 with dup2 actions, so those copies
 * survive exec while the close-on-exec originals do not. It builds argv and envp as pointer arrays
 * into string vectors that live through the call. The object keeps only the parent's ends. Each
 * process method checks m_reaped first, so a reaped pid, which the system may reuse, is never
 * signalled or waited for again.
 */
#include "core/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/io_error.hpp"

// The process's current environment, as declared by POSIX.
extern char** environ;

namespace vorn_lib::core {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

vorn::Result<Pipe> make_pipe()
{
    int fds[2];
    // Close-on-exec, so a Core started by another thread never inherits this Core's ends.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return vorn::make_error(vorn::os_error_text(errno));
    return Pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra) {
            // A match needs the whole name followed by '=', so extra PATH replaces "PATH=/bin" but
            // not "PATHX=1". For example, "LANG=C" with extra {LANG, en} drops "LANG=C", and
            // "LANG=en" is appended below. Duplicate names in extra are each appended.
            if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=')
                replaced = true;
        }
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto& [name, value] : extra)
        entries.push_back(name + "=" + value);
    return entries;
}

// The pointers point into the buffers of `texts`, so `texts` must stay alive and unchanged while
// the result is used; the trailing nullptr ends the array as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

void ChildProcess::kill()
{
    if (m_reaped || m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
}

void ChildProcess::wait()
{
    if (m_reaped || m_pid <= 0)
        return;
    int status = 0;
    // Retries when a signal interrupts the wait; any other failure returns with m_reaped still
    // false.
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR)
            return;
    }
    m_reaped = true;
}

void ChildProcess::terminate()
{
    if (m_reaped || m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
}

bool ChildProcess::wait_for(std::chrono::milliseconds limit)
{
    if (m_reaped || m_pid <= 0)
        return true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // With WNOHANG, 0 means the child is still running.
        pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        // Any failure other than EINTR counts as ended, so the loop never waits for a process it
        // cannot wait for.
        if (ended == m_pid || (ended < 0 && errno != EINTR)) {
            m_reaped = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Only a Core that closed its output yet keeps running gets here more than once or twice.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

vorn::Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& executable,
    const std::vector<std::string>& arguments, const std::vector<std::pair<std::string, std::string>>& extra_environment)
{
    auto input = VORN_TRY(make_pipe());
    auto output = VORN_TRY(make_pipe());
    auto errors = VORN_TRY(make_pipe());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdin gets the read end of the input pipe; stdout and stderr get the write
    // ends of the other two.
    posix_spawn_file_actions_adddup2(&actions, input.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.write.get(), STDERR_FILENO);

    // The shell ignores SIGPIPE (a write to a gone Core must fail, not end the shell); the Core gets
    // the default back, and no blocked signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = executable.string();
    // argv[0] is the program path itself; posix_spawn does not search PATH, so the path is used as
    // given.
    std::vector<std::string> argument_texts { program };
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    auto environment_texts = build_environment(extra_environment);
    auto argv = pointers(argument_texts);
    auto envp = pointers(environment_texts);

    pid_t pid = -1;
    // posix_spawn returns its error code rather than setting errno, hence os_error_text(error).
    int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return vorn::make_error(vorn::os_error_text(error));

    ChildProcess child;
    child.m_pid = pid;
    // The parent keeps only the input's write end and the read ends of output and error.
    child.m_stdin = std::move(input.write);
    child.m_stdout = std::move(output.read);
    child.m_stderr = std::move(errors.read);
    return child;
}

} // namespace vorn_lib::core
