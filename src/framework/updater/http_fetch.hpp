#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace framework::updater {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Called for every chunk of a 2xx response body, with the response's Content-Length when it has a valid one.
using ChunkSink = std::function<void(std::string_view chunk, std::optional<uint64_t> content_length)>;

enum class TimeoutKind {
    WholeRequest, // small documents: the whole exchange must end within the time-out
    Stall, // packages: connecting, and any pause of the body, must not exceed the time-out
};

struct HttpGet {
    std::string url;
    HttpHeaders headers;
    std::string accept; // used unless `headers` name an Accept value
    std::chrono::seconds timeout { 15 };
    TimeoutKind timeout_kind = TimeoutKind::WholeRequest;
    uint64_t max_bytes = 0; // 0: no limit
};

// https for every host; plain http only for the loopback interface (local tests).
bool update_url_allowed(std::string_view url);

// One GET with libcurl. A status outside 200-299, a transport failure, a body cut short or one over
// `max_bytes` fails it; on success the whole body.
vorn::Result<std::string> http_get(const HttpGet& request, const ChunkSink& on_chunk = {});

} // namespace framework::updater
