/*
 * Finds request headers without regard to case, and backs SchemeResponder with one shared slot, so
 * every copy of a responder shares its sink and its answered flag.
 */
#include "framework/scheme.hpp"

#include <atomic>
#include <strings.h>

namespace framework {

std::optional<std::string> SchemeRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

struct SchemeResponder::Slot {
    Sink sink;
    std::atomic<bool> answered { false };
};

SchemeResponder::SchemeResponder(Sink sink)
    : m_slot(std::make_shared<Slot>())
{
    m_slot->sink = std::move(sink);
}

void SchemeResponder::respond(SchemeResponse response) const
{
    // The atomic exchange lets only the first respond() across threads reach the sink; a
    // default-built responder has no slot and ignores every call.
    if (!m_slot || m_slot->answered.exchange(true))
        return;
    m_slot->sink(std::move(response));
}

} // namespace framework
