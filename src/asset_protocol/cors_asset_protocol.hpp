#pragma once

#include <memory>

#include "asset_protocol/asset_scope.hpp"
#include "asset_protocol/body_budget.hpp"
#include "framework/app_handle.hpp"
#include "framework/scheme.hpp"

namespace vorn_lib::asset_protocol {

// The "asset" scheme entry: a framework::SchemeHandler. Answers the CORS preflight at once and
// hands every other request to the blocking pool; never touches the disk on the calling thread.
// The scope is the AssetScope that the assembly built from the configuration and put in the
// managed state; the bodies in flight count against the process's asset budget.
void cors_asset_protocol(
    framework::AppHandle& app, const framework::SchemeRequest& request, framework::SchemeResponder responder);

// The same over a given scope and budget (a null one answers 500 to everything but the preflight).
void serve_asset_request(std::shared_ptr<const AssetScope> scope, std::shared_ptr<BodyBudget> budget,
    const framework::SchemeRequest& request, framework::SchemeResponder responder);

} // namespace vorn_lib::asset_protocol
