#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "core/answer_channel.hpp"

namespace vorn_lib::core {

// One waiting call: the generation its request was sent to and where its answer goes.
struct PendingCall {
    uint64_t generation = 0;
    AnswerChannel::Sender sender;
    // When the deadline watcher answers it; a caller that waits keeps its own time-out.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Request id to waiting call. One entry exists while one call waits.
using PendingCalls = std::unordered_map<uint64_t, PendingCall>;

// Hands an answer to the call waiting under id, but only when that call was sent to generation g.
// An entry of another generation stays; an id without an entry is ignored. Returns true when
// delivered. The caller holds the pending lock.
inline bool deliver_answer(PendingCalls& pending, uint64_t id, uint64_t generation, json answer)
{
    auto it = pending.find(id);
    if (it == pending.end() || it->second.generation != generation)
        return false;
    auto sender = std::move(it->second.sender);
    pending.erase(it);
    sender.send(std::move(answer));
    return true;
}

} // namespace vorn_lib::core
