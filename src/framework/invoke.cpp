/*
 * Copies of a responder share one slot whose atomic flag is set by exchange, so only the first
 * resolve or reject reaches the sink.
 */
#include "framework/invoke.hpp"

#include "framework/main_thread.hpp"

namespace framework {

InvokeResponder::InvokeResponder(Sink sink)
    : m_slot(std::make_shared<Slot>())
{
    m_slot->sink = std::move(sink);
}

void InvokeResponder::resolve(const json& value) const
{
    // A default-constructed responder has no slot, so answering it does nothing and answered()
    // stays false.
    if (!m_slot || m_slot->answered.exchange(true))
        return;
    m_slot->sink(true, vorn::dump_json(value));
}

void InvokeResponder::reject(const json& value) const
{
    if (!m_slot || m_slot->answered.exchange(true))
        return;
    m_slot->sink(false, vorn::dump_json(value));
}

bool InvokeResponder::answered() const
{
    return m_slot && m_slot->answered.load();
}

void resolve_invoke(const InvokeResponder& responder, const vorn::Result<json>& result)
{
    if (result)
        responder.resolve(*result);
    else
        responder.reject(result.error());
}

} // namespace framework
