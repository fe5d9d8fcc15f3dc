#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace framework {

// Events on their way to the pages. Any thread adds them and adding never blocks (an emitter may hold
// locks); the main thread takes them in batches. A producer that can outrun the pages, such as the
// Core's output reader, waits for room before it adds, holding no lock (or, on the main thread, pauses
// until has_room()), so the queue stays bounded and no event is dropped.
class EventQueue {
public:
    struct Event {
        std::string target; // a window label, or empty for every window
        std::string name;
        std::shared_ptr<std::string> payload; // JSON text
    };

    static constexpr size_t kMaxEvents = 2048;
    static constexpr size_t kMaxBytes = 2 << 20;
    static constexpr size_t kBatchEvents = 512;
    static constexpr size_t kBatchBytes = 512 << 10;

    // Adds one event. True when the caller must schedule a drain on the main thread.
    bool push(Event event);
    // Claims the drain when events wait and none is scheduled; true when the caller must schedule it.
    bool claim_drain();
    // The main thread gives up its claimed drain (the pages are behind; a finished batch claims again).
    void release_drain();
    // Takes the next batch. `more` tells whether events remain; the claim is kept then, else released.
    std::vector<Event> take_batch(bool& more);

    // Blocks while the queue is full, until the main thread has taken events or the queue is closed.
    void wait_for_room();
    // Whether waiting for room would return at once.
    bool has_room();
    // Nobody drains any more: waiting for room returns at once from now on.
    void close();

private:
    bool full() const { return m_events.size() >= kMaxEvents || m_bytes >= kMaxBytes; }

    std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<Event> m_events;
    size_t m_bytes = 0;
    bool m_drain_claimed = false;
    bool m_closed = false;
};

} // namespace framework
