#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "kernel/line_output.hpp"

namespace vorn_core {

// The Core's one request to the shell: `secret.get` {ref}. A caller blocks until the shell's answer line
// with the same id arrives, the time-out passes, or standard input ends; only a non-empty text counts as
// a stored secret. Secrets are never logged.
class SecretChannel {
public:
    SecretChannel(LineOutput& output, std::chrono::milliseconds timeout)
        : m_output(output)
        , m_timeout(timeout)
    {
    }

    std::optional<std::string> get(const std::string& ref);

    // Takes an answer line (an object with "id" and no "method"); false when no request waits for its id.
    bool deliver(const json& answer);

    // Standard input ended: every waiting request gives up at once.
    void close();

private:
    struct Waiting {
        bool answered = false;
        json result;
    };

    LineOutput& m_output;
    std::chrono::milliseconds m_timeout;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::map<std::string, Waiting> m_waiting;
    unsigned long long m_next_id = 1;
    bool m_closed = false;
};

} // namespace vorn_core
