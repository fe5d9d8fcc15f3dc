/*
 * Counts downloaded bytes and decides which chunks produce a progress event.
 */
#include "update/download_progress.hpp"

namespace vorn_lib::update {

ProgressThrottle::ProgressThrottle(Clock::time_point start)
    : m_last_event(start - interval)
{
}

vorn::json ProgressThrottle::start_event()
{
    return { { "stage", "downloading" }, { "got", 0 }, { "total", nullptr } };
}

std::optional<vorn::json> ProgressThrottle::on_chunk(
    uint64_t length, std::optional<uint64_t> total, Clock::time_point now)
{
    m_got += length;
    // A chunk that reaches a known total always reports, even within the interval; with total
    // 1000, chunks of 600 and then 400 inside 100 ms both emit. Without a total, no chunk counts
    // as complete.
    bool complete = total && m_got >= *total;
    if (!complete && now - m_last_event < interval)
        return std::nullopt;
    m_last_event = now;
    vorn::json total_value = total ? vorn::json(*total) : vorn::json(nullptr);
    return vorn::json { { "stage", "downloading" }, { "got", m_got }, { "total", total_value } };
}

} // namespace vorn_lib::update
