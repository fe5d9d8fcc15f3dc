#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kernel/context.hpp"
#include "kernel/schema.hpp"

namespace vorn_core {

// Completes one request; called exactly once, from any thread.
using Reply = std::function<void(CoreResult<json>)>;

// Where a method starts: on the database queue, or on the look-up thread, which reads the dictionary
// through a connection of its own so that look-ups never wait behind app.db writes.
enum class Lane { Database, Lookup };

// One Core method: its params schema and its handler. A plain handler answers when it returns; a
// deferred one hands its Reply to work that finishes off the queue (network, secrets).
struct Method {
    Schema schema;
    std::function<CoreResult<json>(CoreContext&, const json&)> handler;
    std::function<void(CoreContext&, const json&, Reply)> deferred;
    Lane lane = Lane::Database;
};

class MethodRegistry {
public:
    void add(const std::string& name, Schema schema, std::function<CoreResult<json>(CoreContext&, const json&)> handler);
    void add_deferred(
        const std::string& name, Schema schema, std::function<void(CoreContext&, const json&, Reply)> handler);
    // A deferred method that starts on the look-up thread; it may touch only `lookup_dictionary` there
    // and posts any app.db work to the database queue.
    void add_lookup(
        const std::string& name, Schema schema, std::function<void(CoreContext&, const json&, Reply)> handler);
    const Method* find(const std::string& name) const;

private:
    std::map<std::string, std::shared_ptr<Method>> m_methods;
};

} // namespace vorn_core
