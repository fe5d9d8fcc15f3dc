#pragma once

#include <memory>
#include <optional>
#include <string>

#include "asset_protocol/asset_scope.hpp"
#include "asset_protocol/body_budget.hpp"
#include "framework/scheme.hpp"

namespace vorn_lib::asset_protocol {

// One non-preflight request on its way to the blocking pool. Owns everything it needs; the
// responder is used exactly once.
struct AssetRequest {
    std::string method;
    std::string path; // the URL path as received, still percent-encoded
    std::optional<std::string> range;
    std::string origin;
    std::shared_ptr<const AssetScope> scope;
    std::shared_ptr<BodyBudget> budget;
    framework::SchemeResponder responder;
};

// Checks the method, decodes and checks the path, opens the file and forms the answer, its body
// counted against the budget. Blocking; the file it opens is closed before it returns.
framework::SchemeResponse answer_asset_request(const std::string& method, std::string_view url_path,
    const std::optional<std::string>& range, const std::string& origin, const AssetScope& scope,
    BodyBudget& budget);

// Runs on the blocking pool: answers the request through its responder.
void handle_asset_request(AssetRequest request);

// Hands the answer to the responder, which delivers it from the main thread.
void respond_on_main_thread(const framework::SchemeResponder& responder, framework::SchemeResponse response);

} // namespace vorn_lib::asset_protocol
