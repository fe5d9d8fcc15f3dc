#pragma once

#include <string>
#include <system_error>

namespace vorn_core {

// Chinese texts for failures that libcurl and the C library describe in English. The learner sees these;
// the English text goes to the Core's log.

// The text for a failed transfer, by libcurl's result code.
std::string transfer_failure_text(int curl_code);
// The text for an HTTP status of 400 or more.
std::string http_status_text(long status);
// The text for a failed file operation, by its error code.
std::string file_failure_text(const std::error_code& error);

} // namespace vorn_core
