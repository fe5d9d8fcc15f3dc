#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace vorn_lib {

// Deep-link payloads waiting for the main page, and whether that page listens. One mutex covers
// both, so a payload is either queued for the next take or emitted while the page listens, never
// both. Any thread.
class PendingDeepLinks {
public:
    enum class Delivery { Emit, Queued };

    // Not ready: the payload is queued and Queued is returned. Ready: Emit, and the caller emits it
    // after this returns (outside the mutex).
    Delivery deliver(vorn::json payload);
    // The page listens from now on; returns the queued payloads in arrival order and empties the queue.
    std::vector<vorn::json> take();
    // The page no longer listens (it unloads, or a new load of it starts).
    void reset_ready();

    bool ready() const;
    size_t queued() const;

private:
    mutable std::mutex m_mutex;
    std::vector<vorn::json> m_links;
    bool m_ready = false;
};

} // namespace vorn_lib
