#pragma once

#include <string>
#include <vector>

#include "framework/context.hpp"
#include "framework/frontend_files.hpp"

namespace vorn_lib {

// The configuration compiled into the shell; read-only once built.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string authors;
    std::string description;
    std::string code_name;
    std::string icon_name; // the themed application icon of the windows, the tray and the desktop entry
    framework::WindowConfig main_window;
    std::string csp;
    std::vector<std::string> asset_scope;
    std::vector<std::string> deep_link_schemes;
    std::string update_endpoint;
    std::string update_pubkey;
};

// The configuration values of this build.
const AppConfig& app_config();

// The content security policy, one line of directives separated by "; ".
std::string content_security_policy();

// The whole context the application is built from.
framework::Context build_app_context(framework::FrontendDescriptor frontend);

// The default window icon: 32 x 32 RGBA.
std::vector<uint8_t> default_window_icon();

} // namespace vorn_lib
