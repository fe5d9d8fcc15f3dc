/*
 * Entry of the asset scheme: it answers the CORS preflight on the calling thread and moves every
 * other request, with copies of what it needs, onto the blocking pool.
 */
#include "asset_protocol/cors_asset_protocol.hpp"

#include "asset_protocol/asset_request.hpp"
#include "asset_protocol/asset_scope.hpp"
#include "asset_protocol/constants.hpp"
#include "asset_protocol/origin.hpp"
#include "asset_protocol/path_decode.hpp"
#include "asset_protocol/responses.hpp"
#include "framework/runtime.hpp"

namespace vorn_lib::asset_protocol {

void cors_asset_protocol(
    framework::AppHandle& app, const framework::SchemeRequest& request, framework::SchemeResponder responder)
{
    // One process-wide budget is shared by every request of this scheme.
    serve_asset_request(app.try_state<AssetScope>(), asset_body_budget(), request, std::move(responder));
}

void serve_asset_request(std::shared_ptr<const AssetScope> scope, std::shared_ptr<BodyBudget> budget,
    const framework::SchemeRequest& request, framework::SchemeResponder responder)
{
    std::string origin = choose_origin(request.header("Origin"));
    if (request.method == "OPTIONS") {
        respond_on_main_thread(responder, preflight_response(origin));
        return;
    }
    // The request is only borrowed, so method, path and range are copied into the job before this
    // call returns.
    AssetRequest job {
        .method = request.method,
        .path = url_path_of(request.uri),
        .range = usable_range(request.header("Range")),
        .origin = std::move(origin),
        .scope = std::move(scope),
        .budget = std::move(budget),
        .responder = std::move(responder),
    };
    // The lambda is mutable so the job can be moved out of it into handle_asset_request.
    framework::spawn_blocking([job = std::move(job)]() mutable { handle_asset_request(std::move(job)); });
}

} // namespace vorn_lib::asset_protocol
