#pragma once

#include <string>

#include "host/secret_channel.hpp"
#include "kernel/method_registry.hpp"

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

private:
    void answer(const json& id, const CoreResult<json>& result);
    // Queues a request on its lane: look-ups on their own queue, everything else on the database's.
    void handle_request(json id, std::string method, json params);
    void run_on_queue(json id, std::string method, json params);

    const MethodRegistry& m_registry;
    CoreContext& m_context;
    LineOutput& m_output;
    SecretChannel& m_secrets;
};

// The answer object for one request.
json make_answer(const json& id, const CoreResult<json>& result);

} // namespace vorn_core
