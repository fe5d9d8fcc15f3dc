#pragma once

#include <cstdint>
#include <string>

namespace vorn_core {

// Milliseconds since the Unix epoch.
std::int64_t now_ms();

// Local date "YYYY-MM-DD" of an epoch-milliseconds time.
std::string local_date(std::int64_t epoch_ms);

// Epoch milliseconds of local midnight that starts the day `days_back` days before the day of `epoch_ms`.
std::int64_t local_day_start(std::int64_t epoch_ms, int days_back = 0);

// Local date and time as "YYYYMMDD-HHMMSS", for file names.
std::string local_stamp(std::int64_t epoch_ms);

// A version 7 UUID: 48-bit millisecond time, 12-bit counter, 62 random bits, lower-case 8-4-4-4-12 text.
std::string new_uuid_v7();

} // namespace vorn_core
