#include "asset_protocol/cors_asset_protocol.hpp"

#include "asset_protocol/asset_request.hpp"
#include "asset_protocol/asset_scope.hpp"
#include "asset_protocol/constants.hpp"
#include "asset_protocol/origin.hpp"
#include "asset_protocol/path_decode.hpp"
#include "asset_protocol/responses.hpp"
#include "framework/log.hpp"
#include "framework/paths.hpp"
#include "framework/runtime.hpp"

namespace vorn_lib::asset_protocol {
namespace {

    // Building the scope resolves the data directory's canonical form: cheap, one realpath, and done
    // once per process.
    std::shared_ptr<const AssetScope> scope_of(framework::AppHandle& app)
    {
        if (auto scope = app.try_state<AssetScope>())
            return scope;
        std::string identifier = app.info().identifier.empty() ? "app.vorn" : app.info().identifier;
        auto dir = framework::app_data_dir(identifier);
        if (!dir) {
            framework::logger(log_target)->error("asset 协议找不到应用数据目录：{}", dir.error());
            return nullptr;
        }
        app.state().manage(std::make_shared<AssetScope>(AssetScope::for_app_data(*dir)));
        return app.try_state<AssetScope>();
    }

} // namespace

void cors_asset_protocol(
    framework::AppHandle& app, const framework::SchemeRequest& request, framework::SchemeResponder responder)
{
    serve_asset_request(scope_of(app), request, std::move(responder));
}

void serve_asset_request(std::shared_ptr<const AssetScope> scope, const framework::SchemeRequest& request,
    framework::SchemeResponder responder)
{
    std::string origin = choose_origin(request.header("Origin"));
    if (request.method == "OPTIONS") {
        respond_on_main_thread(responder, preflight_response(origin));
        return;
    }
    AssetRequest job {
        .method = request.method,
        .path = url_path_of(request.uri),
        .range = usable_range(request.header("Range")),
        .origin = std::move(origin),
        .scope = std::move(scope),
        .responder = std::move(responder),
    };
    framework::spawn_blocking([job = std::move(job)]() mutable { handle_asset_request(std::move(job)); });
}

} // namespace vorn_lib::asset_protocol
