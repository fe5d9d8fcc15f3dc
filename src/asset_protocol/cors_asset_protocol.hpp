#pragma once

#include <memory>

#include "asset_protocol/asset_scope.hpp"
#include "framework/app_handle.hpp"
#include "framework/scheme.hpp"

namespace vorn_lib::asset_protocol {

// The "asset" scheme entry: a framework::SchemeHandler. Answers the CORS preflight at once and
// hands every other request to the blocking pool; never touches the disk on the calling thread.
// The scope is the AssetScope in the application's managed state; when none is managed yet, the
// default one over the application data directory is built and managed on first use.
void cors_asset_protocol(
    framework::AppHandle& app, const framework::SchemeRequest& request, framework::SchemeResponder responder);

// The same over a given scope (a null scope answers 500 to everything but the preflight).
void serve_asset_request(std::shared_ptr<const AssetScope> scope, const framework::SchemeRequest& request,
    framework::SchemeResponder responder);

} // namespace vorn_lib::asset_protocol
