#pragma once

#include <string>

#include "host/secret_channel.hpp"
#include "kernel/method_registry.hpp"
#include "kernel/request_backlog.hpp"
#include "kernel/request_line.hpp"

namespace vorn_core {

// Answers request lines: exactly one answer per line that names a method, carrying its "id" (null when
// absent or unreadable). Lines that answer the Core's own `secret.get` go to the secret channel. Called
// from the stdin reader; the methods run on the database queue in arrival order.
class Kernel {
public:
    Kernel(const MethodRegistry& registry, CoreContext& context, LineOutput& output, SecretChannel& secrets)
        : m_registry(registry)
        , m_context(context)
        , m_output(output)
        , m_secrets(secrets)
    {
    }

    void handle_line(const std::string& line);
    // A line longer than k_max_request_line, of which only the head was kept.
    void handle_overlong_line(const std::string& head);

    // The requests queued and not yet run; the stdin reader stops while it is full.
    RequestBacklog& backlog() { return m_backlog; }

    // At most this many requests wait, holding at most k_max_backlog_bytes of request lines. The shell
    // has one call in flight per waiting page action, a few dozen at a busy moment; the bounds leave
    // room for bursts and keep a flood of requests within some tens of megabytes.
    static constexpr std::size_t k_max_backlog_requests = 1024;
    static constexpr std::size_t k_max_backlog_bytes = 64 * 1024 * 1024;

private:
    // The id an answer carries; `raw` is an id written as a number too large for `value`, echoed as written.
    struct AnswerId {
        json value;
        std::string raw;
    };

    void answer(const AnswerId& id, const CoreResult<json>& result);
    void write_answer(const AnswerId& id, json answer);
    void handle_read_line(RequestLine& request, std::size_t line_size);
    // Queues a request on its lane: look-ups on their own queue, everything else on the database's.
    void handle_request(AnswerId id, std::string method, json params, std::size_t line_size);
    void run_on_queue(const AnswerId& id, std::string method, json params);

    const MethodRegistry& m_registry;
    CoreContext& m_context;
    LineOutput& m_output;
    SecretChannel& m_secrets;
    RequestBacklog m_backlog { k_max_backlog_requests, k_max_backlog_bytes };
};

// The answer object for one request.
json make_answer(const json& id, const CoreResult<json>& result);

} // namespace vorn_core
