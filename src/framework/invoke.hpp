#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace framework {

using vorn::json;

// The one-shot answer to a page invocation. Copies share one slot: the first answer wins, later
// ones are dropped. Safe from any thread; the answer reaches the page on the main thread.
class InvokeResponder {
public:
    using Sink = std::function<void(bool ok, std::string serialized)>;

    InvokeResponder() = default;
    explicit InvokeResponder(Sink sink);

    void resolve(const json& value) const;
    void reject(const json& value) const;
    void reject(const std::string& text) const { reject(json(text)); }
    bool answered() const;

private:
    struct Slot {
        Sink sink;
        std::atomic<bool> answered { false };
    };
    std::shared_ptr<Slot> m_slot;
};

// A page's call of a named command with one JSON object of arguments.
struct Invoke {
    std::string command;
    json args = json::object();
    bool raw_body = false;      // the body was raw bytes: every value reader rejects it
    std::string window_label;   // the window whose page made the call
    std::string origin;         // the page's origin, e.g. "vorn://localhost"
    InvokeResponder responder;
};

// Answers one invocation from a result: success resolves with the JSON value, failure rejects with
// the text.
void resolve_invoke(const InvokeResponder& responder, const vorn::Result<json>& result);

} // namespace framework
