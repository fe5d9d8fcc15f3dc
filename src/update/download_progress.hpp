#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "util/json.hpp"

namespace vorn_lib::update {

// Throttles "downloading" progress to one event per 100 ms, plus the completing chunk when the size
// is known. The first chunk always reports: the last-event instant starts 100 ms before the download.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::nanoseconds interval = std::chrono::milliseconds(100);

    explicit ProgressThrottle(Clock::time_point start);

    // The payload emitted before the request: {"stage":"downloading","got":0,"total":null}.
    static vorn::json start_event();

    // Counts one chunk; the payload to emit, if this chunk reports.
    std::optional<vorn::json> on_chunk(uint64_t length, std::optional<uint64_t> total, Clock::time_point now);

    uint64_t got() const { return m_got; }

private:
    uint64_t m_got = 0;
    Clock::time_point m_last_event;
};

} // namespace vorn_lib::update
