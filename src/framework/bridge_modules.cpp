/*
 * Implements the framework's own page modules for Bridge::handle_module: event, app, path, menu
 * (also reachable as resources) and window. Each branch answers through the invocation's responder
 * and returns true, or returns false for a command it does not know so handle goes on to plugins.
 * The helpers turn monitors into JSON and a page's JSON menu description into a MenuItemSpec tree
 * for AppImpl's menu resources.
 */
#include "framework/app_impl.hpp"
#include "framework/bridge.hpp"
#include "framework/paths.hpp"
#include "framework/web_window.hpp"

namespace framework {
namespace {

json monitor_json(const std::optional<Monitor>& monitor)
{
    // No monitor is answered as JSON null.
    if (!monitor)
        return nullptr;
    return { { "name", monitor->name }, { "scaleFactor", monitor->scale_factor },
        { "position", { { "x", monitor->position.x }, { "y", monitor->position.y } } },
        { "size", { { "width", monitor->size.width }, { "height", monitor->size.height } } } };
}

// Anything that is not an array gives no items. A non-object entry, or one with separator true,
// becomes a separator. The label comes from "label", else "text", else "". enabled defaults to
// true, checked is kept only if boolean, and radio needs exactly true. For example,
// {"text":"Open"} gives an enabled item labelled "Open".
std::vector<MenuItemSpec> menu_items_from(const json& items)
{
    std::vector<MenuItemSpec> specs;
    if (!items.is_array())
        return specs;
    for (const auto& item : items) {
        MenuItemSpec spec;
        if (!item.is_object() || (item.contains("separator") && item["separator"] == true)) {
            spec.separator = true;
            specs.push_back(std::move(spec));
            continue;
        }
        spec.id = item.value("id", std::string());
        spec.label = item.value("label", item.value("text", std::string()));
        spec.enabled = item.value("enabled", true);
        if (item.contains("checked") && item["checked"].is_boolean())
            spec.checked = item["checked"].get<bool>();
        spec.radio = item.contains("radio") && item["radio"] == true;
        if (item.contains("items"))
            spec.items = menu_items_from(item["items"]);
        specs.push_back(std::move(spec));
    }
    return specs;
}

// A missing or non-string value gives "", so callers never see a type error.
std::string string_arg(const Invoke& invoke, const char* key)
{
    auto it = invoke.args.find(key);
    return it != invoke.args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// The framework's own modules: events, windows, menus, application information, paths.
bool Bridge::handle_module(const std::string& module, const std::string& command, Invoke& invoke)
{
    const auto& responder = invoke.responder;
    if (module == "event") {
        if (command == "emit") {
            // A missing payload is sent as JSON null.
            m_app.emit(string_arg(invoke, "event"), invoke.args.value("payload", json()));
        } else if (command == "emit_to") {
            m_app.emit_to(string_arg(invoke, "target"), string_arg(invoke, "event"), invoke.args.value("payload", json()));
        } else if (command != "listen" && command != "unlisten") {
            return false;
        }
        responder.resolve(nullptr);
        return true;
    }
    if (module == "app") {
        const auto& info = m_app.info();
        if (command == "version")
            responder.resolve(info.version);
        else if (command == "name")
            responder.resolve(info.name);
        else if (command == "identifier")
            responder.resolve(info.identifier);
        else
            return false;
        return true;
    }
    if (module == "path") {
        if (command != "resolve_directory")
            return false;
        std::string directory = string_arg(invoke, "directory");
        // Starts as an error, so any directory name not matched below is rejected as "unknown
        // directory <name>".
        vorn::Result<std::filesystem::path> path = vorn::make_error("unknown directory " + directory);
        // AppData and AppLocalData both resolve to app_data_dir.
        if (directory == "AppData" || directory == "AppLocalData")
            path = app_data_dir(m_app.info().identifier);
        else if (directory == "AppCache")
            path = app_cache_dir(m_app.info().identifier);
        else if (directory == "Resource")
            path = resource_dir();
        if (path)
            responder.resolve(path->string());
        else
            responder.reject(path.error());
        return true;
    }
    if (module == "menu" || module == "resources") {
        if (command == "new") {
            // Answers with the new rid, which the page uses for later menu commands.
            responder.resolve(m_app.add_menu(menu_items_from(invoke.args.value("items", json::array()))));
        } else if (command == "close") {
            // The rid must be an unsigned JSON number; otherwise the command is ignored but still
            // resolved with null.
            if (invoke.args.contains("rid") && invoke.args["rid"].is_number_unsigned())
                m_app.remove_menu(invoke.args["rid"].get<uint32_t>());
            responder.resolve(nullptr);
        } else if (command == "set_text" || command == "set_enabled" || command == "set_checked") {
            if (invoke.args.contains("rid") && invoke.args["rid"].is_number_unsigned())
                m_app.update_menu_item(invoke.args["rid"].get<uint32_t>(), string_arg(invoke, "id"), invoke.args);
            responder.resolve(nullptr);
        } else if (command == "set_as_app_menu") {
            if (invoke.args.contains("rid") && invoke.args["rid"].is_number_unsigned())
                m_app.set_app_menu(invoke.args["rid"].get<uint32_t>());
            responder.resolve(nullptr);
        } else {
            return false;
        }
        return true;
    }
    if (module != "window")
        return false;
    // Always the calling page's own window, since window_label was set from the content manager.
    auto window = std::static_pointer_cast<WebWindow>(m_app.get_window(invoke.window_label));
    if (!window) {
        responder.reject(std::string("window not found"));
        return true;
    }
    if (command == "hide") {
        window->hide();
        responder.resolve(nullptr);
    } else if (command == "set_title") {
        window->set_title(string_arg(invoke, "value"));
        responder.resolve(nullptr);
    } else if (command == "start_dragging") {
        window->start_dragging();
        responder.resolve(nullptr);
    } else if (command == "is_visible") {
        responder.resolve(window->is_visible());
    } else if (command == "is_focused") {
        responder.resolve(window->is_focused());
    } else if (command == "is_minimized") {
        responder.resolve(window->is_minimized());
    } else if (command == "scale_factor") {
        responder.resolve(window->scale_factor());
    } else if (command == "title") {
        const char* title = gtk_window_get_title(window->native_window());
        responder.resolve(title ? title : "");
    } else if (command == "inner_size" || command == "outer_size") {
        // Both names answer from outer_size, and an absent size becomes a default PhysicalSize.
        auto size = window->outer_size().value_or(PhysicalSize {});
        responder.resolve({ { "width", size.width }, { "height", size.height } });
    } else if (command == "outer_position" || command == "inner_position") {
        auto position = window->outer_position().value_or(PhysicalPosition {});
        responder.resolve({ { "x", position.x }, { "y", position.y } });
    } else if (command == "current_monitor") {
        responder.resolve(monitor_json(window->current_monitor()));
    } else if (command == "primary_monitor") {
        responder.resolve(monitor_json(window->primary_monitor()));
    } else if (command == "available_monitors") {
        json all = json::array();
        for (auto& monitor : window->available_monitors())
            all.push_back(monitor_json(monitor));
        responder.resolve(all);
    } else if (command == "theme") {
        // theme always answers "light", and set_theme is accepted without any change.
        responder.resolve("light");
    } else if (command == "set_theme") {
        responder.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

} // namespace framework
