#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn_lib::core {

// The last non-empty lines of one Core's standard error, kept by the standard-error thread and taken
// by the standard-output thread when the output ends. It takes them when the error output has ended
// too, or after a short wait: a Core that closed its output but keeps running may keep its error
// output open for ever.
class KeptLines {
public:
    static constexpr size_t kCount = 20;

    void add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        if (m_lines.size() == kCount)
            m_lines.pop_front();
        m_lines.push_back(std::move(line));
    }

    // The standard-error thread has ended; abnormally when it threw.
    void finish(bool abnormal)
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
            m_abnormal = abnormal;
        }
        m_ended.notify_all();
    }

    // Waits until the thread has ended or the time has passed; the lines oldest first, or nothing
    // when the thread ended abnormally. `ended` tells whether it has ended.
    std::optional<std::vector<std::string>> take(std::chrono::milliseconds wait, bool& ended)
    {
        std::unique_lock lock(m_mutex);
        ended = m_ended.wait_for(lock, wait, [this] { return m_finished; });
        if (m_abnormal)
            return std::nullopt;
        return std::vector<std::string>(m_lines.begin(), m_lines.end());
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::deque<std::string> m_lines;
    bool m_finished = false;
    bool m_abnormal = false;
};

} // namespace vorn_lib::core
