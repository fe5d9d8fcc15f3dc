#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vorn_core {

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string final_url;
    std::string body;
};

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;
    long timeout_seconds = 30;
    std::size_t max_bytes = 10 * 1024 * 1024;
    std::string user_agent = "Vorn";
};

// One GET over http or https only (redirects too), with a time-out, at most 5 redirects and a size
// cap. The error is a Chinese text. `cancel` aborts the transfer when set.
vorn::Result<HttpResponse> http_get(const HttpRequest& request, const std::atomic<bool>& cancel);

// True when the text is an absolute http or https URL with a host.
bool is_web_url(const std::string& url);

} // namespace vorn_core
