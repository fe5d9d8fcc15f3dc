#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/frontend_files.hpp"
#include "util/json.hpp"

namespace framework {

// A window the configuration creates when the event loop is ready.
struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    uint32_t width = 800;
    uint32_t height = 600;
    std::optional<uint32_t> min_width;
    std::optional<uint32_t> min_height;
    bool transparent = false;
    bool hidden_title = false;
    bool overlay_title_bar = false; // a header bar without title lying over the page
    bool create = true;
    bool visible = true;
    bool resizable = true;
    bool drag_drop_enabled = true;
};

// What the permission table decides for one operation called by one window's page.
struct PermissionDecision {
    bool allowed = false;
    std::string reason; // the rejection text when refused
};

// label, module, command, url (for scoped operations) -> decision
using PermissionChecker = std::function<PermissionDecision(
    const std::string& label, const std::string& module, const std::string& command, const std::string* url)>;

// Everything the application is built from; read-only once built.
struct Context {
    AppInfo info;
    std::string authors;
    std::string description;
    std::string code_name;
    std::vector<WindowConfig> windows;
    std::string csp;
    std::vector<std::string> asset_scope;
    vorn::json plugins = vorn::json::object();
    FrontendDescriptor frontend {};
    std::vector<uint8_t> default_icon_rgba; // 32 x 32 RGBA
    // The themed icon of the windows, looked up in the hicolor theme and in <resource dir>/icons;
    // default_icon_rgba stands in when neither has it.
    std::string icon_name;
    PermissionChecker permissions;
};

// The page scheme: compiled-in pages are served as app://localhost/<path>.
inline constexpr const char* page_scheme = "app";
inline constexpr const char* page_origin = "app://localhost";

} // namespace framework
