/*
 * Builds the shell's fixed configuration and turns it into the framework context the application
 * starts from. make_config fills AppConfig, including the content security policy string.
 * app_config keeps the result in a function-local static, so every caller sees the one instance
 * built on first use. build_app_context copies those values into a framework::Context, adds
 * deep-link and updater plugin settings, and attaches a generated 32 x 32 window icon. The
 * connect-src origins come from macros that a build may override.
 */
#include "app/app_config.hpp"

#include <cmath>

namespace vorn_lib {
namespace {

#ifndef VORN_CSP_MODEL_HUB
// Each default is a space-separated list of origins pasted as is into connect-src; a build that
// defines the macro replaces the whole list.
#define VORN_CSP_MODEL_HUB "https://huggingface.co https://*.huggingface.co https://*.hf.co"
#endif
#ifndef VORN_CSP_MODEL_MIRROR
#define VORN_CSP_MODEL_MIRROR "https://hf-mirror.com https://*.hf-mirror.com"
#endif
#ifndef VORN_CSP_PACKAGE_CDN
#define VORN_CSP_PACKAGE_CDN "https://cdn.jsdelivr.net"
#endif
#ifndef VORN_CSP_ANALYTICS
#define VORN_CSP_ANALYTICS "https://analytics.vorn.app"
#endif

// A test build may stand for a later release with a version of its own.
#ifndef VORN_APP_VERSION
#define VORN_APP_VERSION VORN_VERSION
#endif

AppConfig make_config()
{
    AppConfig config;
    config.product_name = "Vorn";
    // VORN_VERSION, VORN_UPDATE_ENDPOINT and VORN_UPDATE_PUBKEY have no fallback in this file, so
    // the build has to define them.
    config.version = VORN_APP_VERSION;
    config.identifier = "app.vorn";
    config.authors = "Vorn contributors";
    config.description = config.product_name + "：本地优先、AI 原生的英语阅读学习工具";
    config.code_name = "vorn";
    config.icon_name = "vorn";
    auto& main = config.main_window;
    main.label = "main";
    main.url = "index.html";
    main.title = "Vorn";
    main.width = 1200;
    main.height = 800;
    main.min_width = 960;
    main.min_height = 600;
    main.transparent = true;
    main.hidden_title = true;
    main.overlay_title_bar = true;
    config.csp = content_security_policy();
    // $APPDATA is left as text here; run_app passes these patterns to AssetScope::from_config
    // together with the resolved data directory.
    config.asset_scope = { "$APPDATA/assets/**", "$APPDATA/media/**" };
    config.deep_link_schemes = { "vorn" };
    config.update_endpoint = VORN_UPDATE_ENDPOINT;
    config.update_pubkey = VORN_UPDATE_PUBKEY;
    return config;
}

} // namespace

const AppConfig& app_config()
{
    // The static is initialised on the first call, and concurrent first calls wait for that one
    // initialisation; it is never rebuilt afterwards.
    static const AppConfig config = make_config();
    return config;
}

std::string content_security_policy()
{
    const std::string asset = "asset: http://asset.localhost";
    const std::string ipc = "ipc: http://ipc.localhost";
    // Adjacent literals and the macro strings join at compile time, while the + operators splice
    // in the asset and ipc origins at run time. Every fragment therefore has to end in a space or
    // "; " to keep sources and directives apart. img-src and media-src accept any http or https
    // source, but connect-src is limited to the listed origins.
    return "default-src 'self'; "
           "script-src 'self' 'wasm-unsafe-eval'; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' "
        + asset + " data: blob: https: http:; "
                  "font-src 'self' data:; "
                  "connect-src 'self' "
        + ipc + " " + asset + " " VORN_CSP_MODEL_HUB " " VORN_CSP_MODEL_MIRROR " " VORN_CSP_PACKAGE_CDN
                              " " VORN_CSP_ANALYTICS "; "
                              "worker-src 'self' blob:; "
                              "media-src 'self' "
        + asset + " blob: https: http:; "
                  "object-src 'none'; "
                  "base-uri 'self'; "
                  "form-action 'none'";
}

std::vector<uint8_t> default_window_icon()
{
    // A rounded square in the brand colour with a light "V" stroke.
    std::vector<uint8_t> rgba(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // dx and dy measure how far the pixel lies outside a 20 x 20 core centred on (15.5,
            // 15.5). inside keeps pixels within distance 5 of that core, which gives a square with
            // corners of radius 5. For example, pixel (0, 0) has dx = dy = 5.5, so 60.5 > 25 and
            // it stays transparent.
            double dx = std::max(0.0, std::abs(x - 15.5) - 10.0);
            double dy = std::max(0.0, std::abs(y - 15.5) - 10.0);
            bool inside = dx * dx + dy * dy <= 25.0;
            // The arms of the V are the lines |x - 15.5| = (24 - y) * 0.45. They meet at the
            // centre on row 24 and lie 7.2 either side of it on row 8. Pixels within 1.6 of an arm
            // on rows 8 to 24 are painted white.
            double v_distance = std::abs(std::abs(x - 15.5) - (24 - y) * 0.45);
            bool stroke = y >= 8 && y <= 24 && v_distance < 1.6;
            uint8_t* pixel = &rgba[(y * 32 + x) * 4];
            // Pixels outside the rounded square keep the zero fill, so their alpha of 0 leaves
            // them transparent.
            if (!inside)
                continue;
            pixel[0] = stroke ? 255 : 43;
            pixel[1] = stroke ? 255 : 108;
            pixel[2] = stroke ? 255 : 176;
            pixel[3] = 255;
        }
    }
    return rgba;
}

framework::Context build_app_context(framework::FrontendDescriptor frontend)
{
    const auto& config = app_config();
    framework::Context context;
    context.info = { config.product_name, config.version, config.identifier };
    context.authors = config.authors;
    context.description = config.description;
    context.code_name = config.code_name;
    context.windows = { config.main_window };
    context.csp = config.csp;
    context.asset_scope = config.asset_scope;
    // deep-link gets the desktop scheme list, and updater gets a one-element endpoints list and
    // the public key.
    context.plugins = {
        { "deep-link", { { "desktop", { { "schemes", config.deep_link_schemes } } } } },
        { "updater", { { "endpoints", { config.update_endpoint } }, { "pubkey", config.update_pubkey } } },
    };
    context.frontend = frontend;
    context.default_icon_rgba = default_window_icon();
    context.icon_name = config.icon_name;
    return context;
}

} // namespace vorn_lib
