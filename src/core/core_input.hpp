#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace vorn_lib::core {

using vorn::UniqueFd;

// The write end of the Core's standard input together with the generation of that Core, written
// line by line by any number of callers. The lock is held only for writes that do not block; while
// the pipe is full a writer waits for room without it, never past its own deadline, and the others
// wait for that writer no longer than their own deadlines. So a Core that stops reading holds up no
// caller beyond its time-out and never a stop or a start.
class CoreInput {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Written { Yes, Gone, TimedOut, WouldWait };

    // Holds the write end of generation g, closing the one held before.
    void open(uint64_t generation, UniqueFd fd);
    // Closes the write end, whatever its generation.
    void close();
    // Closes the write end when it belongs to generation g.
    void close_generation(uint64_t generation);

    // Writes text and "\n" to the Core of generation g. Gone when that Core's input is closed or
    // replaced, or the write failed (the write end is closed then). TimedOut when the deadline passed
    // first: the part of the line already in the pipe is finished by the next writer, so lines never
    // interleave.
    Written write_line(uint64_t generation, std::string_view text, Deadline deadline);
    // Writes the line only when it can go whole at once, for a caller that must never wait (a line
    // of at most PIPE_BUF bytes goes into a pipe whole or not at all). WouldWait when nothing was
    // written for that reason.
    Written try_write_line(uint64_t generation, std::string_view text);

private:
    struct Slot {
        uint64_t generation = 0;
        std::shared_ptr<UniqueFd> fd;
        std::string unfinished; // the rest of a line that timed out half written
    };

    std::mutex m_mutex;
    std::condition_variable m_free;
    std::optional<Slot> m_slot;
    bool m_waiting_writer = false;
};

} // namespace vorn_lib::core
