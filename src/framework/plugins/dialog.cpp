/*
 * Gives pages native GTK dialogs: an injected script routes window.alert and window.confirm to
 * this plugin, and "open" shows a file chooser. Each dialog is parented to the window of the
 * calling page when that label is found; the answer goes back through the call's responder.
 */
#include <gtk/gtk.h>

#include "framework/app_handle.hpp"
#include "framework/plugins/plugins.hpp"

namespace framework::plugins {
namespace {

// An unknown label gives no parent, and the dialog is shown on its own.
GtkWindow* parent_of(AppHandle& app, const std::string& label)
{
    auto window = app.get_window(label);
    return window ? window->native_window() : nullptr;
}

class DialogPlugin final : public Plugin {
public:
    std::string name() const override { return "dialog"; }

    std::string page_script() const override
    {
        // alert does not wait for the dialog and ignores a rejected call; confirm returns a
        // promise of a boolean instead of blocking the page.
        return R"JS((() => {
  const invoke = (command, args) => window.__VORN__.invoke(command, args);
  window.alert = (message) => { invoke('plugin:dialog|alert', { message: String(message === undefined ? '' : message) }).catch(() => {}); };
  window.confirm = (message) => invoke('plugin:dialog|confirm', { message: String(message === undefined ? '' : message) });
})();)JS";
    }

    bool handle(AppHandle& app, const std::string& command, Invoke& invoke) override
    {
        // Read for every command; a missing message gives empty text.
        std::string message = invoke.args.value("message", std::string());
        if (command == "alert") {
            GtkWidget* dialog = gtk_message_dialog_new(parent_of(app, invoke.window_label), GTK_DIALOG_DESTROY_WITH_PARENT,
                GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), app.info().name.c_str());
            // Any response, including closing the window, destroys the alert.
            g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show(dialog);
            invoke.responder.resolve(nullptr); // alert returns at once
            return true;
        }
        if (command == "confirm") {
            GtkWidget* dialog = gtk_message_dialog_new(parent_of(app, invoke.window_label), GTK_DIALOG_DESTROY_WITH_PARENT,
                GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), app.info().name.c_str());
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            // The copy lives on the heap so it outlasts this call; the signal closure owns it and
            // the destroy notifier frees it when the handler is disconnected, which happens when
            // the dialog is destroyed.
            auto* responder = new InvokeResponder(invoke.responder);
            // The unary + turns the captureless lambda into a plain function pointer, which
            // G_CALLBACK needs.
            g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                // Only the OK button counts as yes; Cancel gives false.
                static_cast<InvokeResponder*>(data)->resolve(response == GTK_RESPONSE_OK);
                gtk_widget_destroy(GTK_WIDGET(self));
            }),
                responder, [](gpointer data, GClosure*) {
                    auto* held = static_cast<InvokeResponder*>(data);
                    held->resolve(false); // closed without an answer
                    delete held;
                },
                GConnectFlags(0));
            gtk_widget_show(dialog);
            return true;
        }
        if (command == "open") {
            bool directory = invoke.args.value("directory", false);
            bool multiple = invoke.args.value("multiple", false);
            auto* chooser = gtk_file_chooser_native_new(invoke.args.value("title", std::string()).c_str(),
                parent_of(app, invoke.window_label),
                directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
            json result = nullptr;
            // gtk_native_dialog_run blocks in a nested main loop until the chooser closes, so this
            // call resolves only after the user's choice; cancelling leaves the result null.
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
                json paths = json::array();
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
                for (GSList* item = files; item; item = item->next) {
                    // The path is copied into the JSON value before its buffer is freed.
                    paths.push_back(static_cast<char*>(item->data));
                    g_free(item->data);
                }
                g_slist_free(files);
                // With multiple set the result is an array; otherwise the first path, or null when
                // none was chosen.
                result = multiple ? paths : (paths.empty() ? json(nullptr) : paths[0]);
            }
            g_object_unref(chooser);
            invoke.responder.resolve(result);
            return true;
        }
        return false;
    }
};

} // namespace

std::unique_ptr<Plugin> dialog()
{
    return std::make_unique<DialogPlugin>();
}

} // namespace framework::plugins
