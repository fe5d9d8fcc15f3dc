/*
 * Matches outgoing secret.get requests to answer lines by id. get registers a waiting slot under
 * the lock, writes the request, then sleeps on m_arrived. deliver fills the slot from another
 * thread, and close wakes every waiter at once.
 */
#include "host/secret_channel.hpp"

namespace vorn_core {

std::optional<std::string> SecretChannel::get(const std::string& ref)
{
    std::string id;
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return std::nullopt;
        id = "secret-" + std::to_string(m_next_id++);
        // The slot exists before the request is written, so an answer that arrives immediately
        // still finds it.
        m_waiting[id] = {};
    }
    json request = { { "id", id }, { "jsonrpc", "2.0" }, { "method", "secret.get" }, { "params", { { "ref", ref } } } };
    if (!m_output.write_line(request)) {
        std::lock_guard guard(m_lock);
        m_waiting.erase(id);
        return std::nullopt;
    }

    std::unique_lock guard(m_lock);
    m_arrived.wait_for(guard, m_timeout, [&]() { return m_closed || m_waiting[id].answered; });
    // The slot is removed whether it was answered or timed out, so a late answer makes deliver
    // return false.
    Waiting waiting = std::move(m_waiting[id]);
    m_waiting.erase(id);
    if (!waiting.answered)
        return std::nullopt;
    const json& result = waiting.result;
    if (!result.is_object())
        return std::nullopt;
    auto secret = result.find("secret");
    if (secret == result.end() || !secret->is_string() || secret->get<std::string>().empty())
        return std::nullopt;
    return secret->get<std::string>();
}

bool SecretChannel::deliver(const json& answer)
{
    auto id = answer.find("id");
    if (id == answer.end() || !id->is_string())
        return false;
    {
        std::lock_guard guard(m_lock);
        auto found = m_waiting.find(id->get<std::string>());
        // A second answer for the same id is refused and the first result is kept.
        if (found == m_waiting.end() || found->second.answered)
            return false;
        found->second.answered = true;
        auto result = answer.find("result");
        found->second.result = result == answer.end() ? json(nullptr) : *result;
    }
    m_arrived.notify_all();
    return true;
}

void SecretChannel::close()
{
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
    }
    m_arrived.notify_all();
}

} // namespace vorn_core
