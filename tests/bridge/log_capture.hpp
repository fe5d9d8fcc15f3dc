/*
 * Gathers spdlog messages from named loggers into memory so tests can look for exact
 * level-and-text pairs. attach() builds one sink per process, installs the logger once, adds the
 * sink to each target at most once and clears earlier records. base_sink locks mutex_ around
 * sink_it_, and the readers take the same mutex.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "framework/log.hpp"

namespace bridge_test {

struct LogRecord {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
};

// Records what the shell logs under the targets it is attached to.
class LogCapture final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The capture of this process, attached once to the named targets.
    static std::shared_ptr<LogCapture> attach(std::initializer_list<std::string_view> targets)
    {
        // Runs once per process; later attach calls reuse this sink.
        static auto capture = [] {
            framework::install_logger({ "info", "never" });
            return std::make_shared<LogCapture>();
        }();
        for (auto target : targets) {
            auto logger = framework::logger(target);
            bool present = false;
            // Compared by pointer, so attaching a target twice does not record its messages twice.
            for (auto& sink : logger->sinks())
                present = present || sink == capture;
            if (!present)
                logger->sinks().push_back(capture);
        }
        // Clearing here keeps an earlier test's records from matching in the next one.
        capture->clear();
        return capture;
    }

    std::vector<LogRecord> records()
    {
        std::lock_guard lock(mutex_);
        return m_records;
    }
    bool contains(spdlog::level::level_enum level, const std::string& text)
    {
        std::lock_guard lock(mutex_);
        for (auto& record : m_records) {
            if (record.level == level && record.text == text)
                return true;
        }
        return false;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        m_records.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // Name and payload are copied because the log_msg views do not outlive this call.
        m_records.push_back({ std::string(message.logger_name.data(), message.logger_name.size()), message.level,
            std::string(message.payload.data(), message.payload.size()) });
    }
    void flush_() override { }

private:
    std::vector<LogRecord> m_records;
};

} // namespace bridge_test
