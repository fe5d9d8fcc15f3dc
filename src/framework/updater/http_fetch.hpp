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

// Takes the body as it arrives; a failure it returns ends the request with that failure.
using BodyWriter = std::function<vorn::Result<void>(std::string_view chunk)>;

struct HttpGet {
    std::string url;
    HttpHeaders headers;
    std::string accept; // used unless `headers` name an Accept value
    std::chrono::seconds timeout { 15 };
    TimeoutKind timeout_kind = TimeoutKind::WholeRequest;
    uint64_t max_bytes = 0; // 0: no limit; a larger declared length is refused before the body is read
    // Stall kind: the body must average at least this rate over every `timeout`, so a download of a
    // known size ends within about timeout + size / rate.
    uint64_t min_bytes_per_second = 1;
};

// https for every host; plain http only for the loopback interface (local tests).
bool update_url_allowed(std::string_view url);

// One GET with libcurl. A status outside 200-299, a transport failure, a body cut short, one over
// `max_bytes` or one arriving too slowly fails it; on success the whole body.
vorn::Result<std::string> http_get(const HttpGet& request, const ChunkSink& on_chunk = {});

// The same GET handing the body to `write` chunk by chunk instead of keeping it; the body's length.
vorn::Result<uint64_t> http_get_to(const HttpGet& request, const BodyWriter& write, const ChunkSink& on_chunk = {});

} // namespace framework::updater
