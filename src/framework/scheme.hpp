#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

struct SchemeRequest {
    std::string method; // "GET", "HEAD", "OPTIONS", ...
    std::string uri;    // the whole URI as the web view asked for it
    std::vector<std::pair<std::string, std::string>> headers;
    std::string window_label;

    // Case-insensitive header lookup.
    std::optional<std::string> header(std::string_view name) const;
};

struct SchemeResponse {
    uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Kept as long as the body is, and dropped with it once the reader has taken it: a handler that
    // accounts for the memory of its bodies hangs its share here.
    std::shared_ptr<const void> body_hold;
};

// One-shot responder of a custom-scheme request; safe from any thread (the answer is handed to the
// main thread). Only the first respond() counts.
class SchemeResponder {
public:
    using Sink = std::function<void(SchemeResponse)>;
    SchemeResponder() = default;
    explicit SchemeResponder(Sink sink);
    void respond(SchemeResponse response) const;

private:
    struct Slot;
    std::shared_ptr<Slot> m_slot;
};

class AppHandle;
using SchemeHandler = std::function<void(AppHandle&, const SchemeRequest&, SchemeResponder)>;

} // namespace framework
