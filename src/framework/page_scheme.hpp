#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "framework/scheme.hpp"

namespace framework {

class AppImpl;

// Serves the compiled-in front end under the page scheme; entry pages get the content security
// policy extended by their script hashes. Unknown paths get a 404, never a file from disk.
void register_page_scheme(AppImpl& app, WebKitWebContext* context);

// Routes a custom scheme to an asynchronous handler with a one-shot responder.
void register_custom_scheme(AppImpl& app, WebKitWebContext* context, const std::string& scheme, SchemeHandler handler);

// The policy text for one entry page: the configured policy with the page's inline-script hash and
// every script file hash added to script-src.
std::string page_policy(const std::string& base_policy, const std::vector<std::string>& page_hashes,
    const char* const* script_hashes, size_t script_hash_count);

// Content type by file extension.
const char* content_type_for_path(const std::string& path);

} // namespace framework
