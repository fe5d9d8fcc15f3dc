/*
 * Converts epoch milliseconds to local calendar values through the reentrant localtime_r, and
 * makes time-ordered ids. new_uuid_v7 keeps its last millisecond and counter in statics guarded by
 * one mutex.
 */
#include "kernel/clock.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace vorn_core {

namespace {

std::tm local_tm(std::int64_t epoch_ms)
{
    std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm parts {};
    localtime_r(&seconds, &parts);
    return parts;
}

} // namespace

std::int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string local_date(std::int64_t epoch_ms)
{
    std::tm parts = local_tm(epoch_ms);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return text;
}

std::int64_t local_day_start(std::int64_t epoch_ms, int days_back)
{
    std::tm parts = local_tm(epoch_ms);
    // mktime normalises out-of-range fields, so stepping back past the start of a month works. For
    // example, 3 March with days_back 5 gives tm_mday -2, which becomes 26 February in a non-leap
    // year.
    parts.tm_mday -= days_back;
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    // -1 lets mktime decide whether daylight saving applies at that midnight, instead of copying
    // the flag of the original time.
    parts.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&parts)) * 1000;
}

std::string local_stamp(std::int64_t epoch_ms)
{
    std::tm parts = local_tm(epoch_ms);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::string new_uuid_v7()
{
    static std::mutex lock;
    static std::mt19937_64 random { std::random_device {}() };
    static std::int64_t last_ms = 0;
    static std::uint32_t counter = 0;

    std::uint64_t high = 0;
    std::uint64_t low = 0;
    {
        std::lock_guard guard(lock);
        std::int64_t ms = now_ms();
        // Ids drawn in the same millisecond stay in order through the counter.
        if (ms <= last_ms) {
            ms = last_ms;
            // When the 12-bit counter passes 0xFFF, the id borrows the next millisecond. A clock
            // that steps back keeps last_ms, so ids never go backwards.
            if (++counter > 0xFFF) {
                ++ms;
                counter = 0;
            }
        } else {
            // Starting at a random value below 1024 leaves at least 3072 increments within the
            // millisecond.
            counter = static_cast<std::uint32_t>(random() & 0x3FF);
        }
        last_ms = ms;
        // The top 48 bits hold the millisecond, then the version nibble 7, then the 12-bit
        // counter. The low word's top two bits are set to 10 for the variant.
        high = (static_cast<std::uint64_t>(ms) << 16) | 0x7000 | (counter & 0xFFF);
        low = (random() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
        static_cast<unsigned long long>(high >> 32), static_cast<unsigned long long>((high >> 16) & 0xFFFF),
        static_cast<unsigned long long>(high & 0xFFFF), static_cast<unsigned long long>(low >> 48),
        static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

} // namespace vorn_core
