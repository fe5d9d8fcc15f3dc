#pragma once

#include <optional>
#include <vector>

#include "deep_link/url.hpp"
#include "util/json.hpp"

namespace vorn_lib::deep_link {

// What a link of the "vorn" scheme asks the main page to do: {"action":"import","url":...} for
// vorn://import?url=..., {"action":"open","url": the whole link} for every other one. nullopt for
// links the shell ignores: other schemes, and import links without a query or without "url".
std::optional<vorn::json> deep_link_payload(const ParsedUrl& url);

// The deep-link plugin's batch: a JSON array of URL texts, or a JSON text holding one. nullopt
// when the batch (or any URL in it) does not parse.
std::optional<std::vector<ParsedUrl>> parse_url_batch(const vorn::json& payload);

} // namespace vorn_lib::deep_link
