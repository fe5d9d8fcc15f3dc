#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/scheme.hpp"

namespace vorn_lib::asset_protocol {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Status 204 with the CORS preflight headers.
framework::SchemeResponse preflight_response(const std::string& origin);
// The simple error answer (403, 404, 405, 500): Access-Control-Allow-Origin, Content-Length "0".
framework::SchemeResponse simple_error(uint16_t status, const std::string& origin);
framework::SchemeResponse asset_internal_error(const std::string& origin);
framework::SchemeResponse asset_too_large(const std::string& origin);
framework::SchemeResponse range_not_satisfiable(uint64_t size, const std::string& origin);
// 503 when the bytes in flight leave no room for a body: the simple error answer with Retry-After.
framework::SchemeResponse budget_exhausted(const std::string& origin);

// Turns a status, its headers and a body into the response; a header that cannot be sent (a bad
// name or a control character in a value) is logged and gives a bare 500 instead.
framework::SchemeResponse finish_asset_response(
    uint16_t status, Headers headers, std::string body, const std::string& origin);

} // namespace vorn_lib::asset_protocol
