/*
 * Shows desktop notifications through libnotify and answers the permission queries. libnotify is
 * initialised once with the application's name in initialize; every permission answer only reports
 * whether that succeeded.
 */
#include <libnotify/notify.h>

#include "framework/app_handle.hpp"
#include "framework/log.hpp"
#include "framework/plugins/plugins.hpp"

namespace framework::plugins {
namespace {

class NotificationPlugin final : public Plugin {
public:
    std::string name() const override { return "notification"; }

    // Must run before any notification is shown; a failure here makes the permission queries
    // answer false or "denied".
    void initialize(AppHandle& app) override { notify_init(app.info().name.c_str()); }

    bool handle(AppHandle&, const std::string& command, Invoke& invoke) override
    {
        if (command == "is_permission_granted") {
            invoke.responder.resolve(notify_is_initted() ? true : false);
            return true;
        }
        if (command == "request_permission" || command == "permission_state" || command == "check_permissions") {
            invoke.responder.resolve(notify_is_initted() ? "granted" : "denied");
            return true;
        }
        if (command != "notify" && command != "show")
            return false;
        // Options may come nested under "options" or as the top-level arguments.
        const json& options = invoke.args.contains("options") ? invoke.args["options"] : invoke.args;
        std::string title = options.value("title", std::string());
        std::string body = options.value("body", std::string());
        // An empty body is passed as null, giving a title-only notification.
        NotifyNotification* note = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
        GError* error = nullptr;
        bool shown = notify_notification_show(note, &error);
        g_object_unref(note);
        if (!shown) {
            // The error text, or a fixed message when none was set, is logged and returned as the
            // rejection.
            std::string text = error ? error->message : "notification failed";
            g_clear_error(&error);
            logger("vorn_lib")->warn("通知失败：{}", text);
            invoke.responder.reject(text);
            return true;
        }
        invoke.responder.resolve(nullptr);
        return true;
    }
};

} // namespace

std::unique_ptr<Plugin> notification()
{
    return std::make_unique<NotificationPlugin>();
}

} // namespace framework::plugins
