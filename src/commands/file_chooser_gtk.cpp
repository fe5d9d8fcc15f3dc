/*
 * Shows a GTK native file chooser on behalf of a blocking-pool thread and hands the chosen paths
 * back. The caller posts a closure to the main thread and waits on a future. The closure builds
 * and shows the dialog and passes ownership of an OpenChooser record to the response handler as
 * signal data. The handler collects local paths, tears the dialog down and fulfils the promise,
 * which wakes the waiting thread.
 */
#include "commands/file_chooser.hpp"

#include <cctype>
#include <future>
#include <memory>

#include <gtk/gtk.h>

#include "framework/app_handle.hpp"
#include "framework/main_thread.hpp"
#include "framework/window.hpp"

namespace vorn_lib::commands {
namespace {

using Outcome = std::vector<std::filesystem::path>;

// Lives from the dialog's creation to its response; owns the dialog's reference.
struct OpenChooser {
    // Set just before the dialog is shown; the response handler drops this reference after
    // destroying the dialog.
    GtkFileChooserNative* dialog = nullptr;
    std::promise<Outcome> promise;
};

// OpenFiles uses the same open action as OpenFile; multiple selection is switched on separately.
GtkFileChooserAction action_of(ChooserKind kind)
{
    switch (kind) {
    case ChooserKind::SelectFolder:
        return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case ChooserKind::Save:
        return GTK_FILE_CHOOSER_ACTION_SAVE;
    default:
        return GTK_FILE_CHOOSER_ACTION_OPEN;
    }
}

// "*.pdf" written so that "A.PDF" matches too, as the other desktops' dialogs do.
std::string case_blind_pattern(const std::string& extension)
{
    // For example "pdf" becomes "*.[pP][dD][fF]", and "mp3" becomes "*.[mM][pP]3", since digits
    // are copied unchanged.
    std::string pattern = "*.";
    for (char c : extension) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    // Takes back the record that was released when the signal was connected, so it is freed when
    // this handler returns.
    std::unique_ptr<OpenChooser> chooser(static_cast<OpenChooser*>(data));
    Outcome chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            char* path = g_file_get_path(G_FILE(item->data));
            // g_file_get_path gives null for a location with no local path, so such files are
            // skipped; g_free accepts null.
            if (path)
                chosen.emplace_back(path);
            g_free(path);
        }
        g_slist_free_full(files, g_object_unref);
    }
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_native_dialog_destroy(dialog);
    g_object_unref(chooser->dialog);
    // Set last, after teardown, so the waiting thread resumes only once the dialog is gone.
    chooser->promise.set_value(std::move(chosen));
}

void open_on_main_thread(framework::AppHandle& app, const ChooserRequest& request, std::unique_ptr<OpenChooser> chooser)
{
    GtkWindow* parent = nullptr;
    // Without a main window the dialog opens with no parent.
    if (auto main = app.get_window("main"))
        parent = main->native_window();
    auto* dialog = gtk_file_chooser_native_new(nullptr, parent, action_of(request.kind), nullptr, nullptr);
    auto* file_chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_local_only(file_chooser, TRUE);
    if (request.kind == ChooserKind::OpenFiles)
        gtk_file_chooser_set_select_multiple(file_chooser, TRUE);
    if (request.kind == ChooserKind::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
        gtk_file_chooser_set_current_name(file_chooser, request.current_name.c_str());
    }
    if (!request.extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_name.c_str());
        for (const auto& extension : request.extensions)
            gtk_file_filter_add_pattern(filter, case_blind_pattern(extension).c_str());
        gtk_file_chooser_add_filter(file_chooser, filter); // the chooser takes the floating reference
    }
    chooser->dialog = dialog;
    // From here the record belongs to the response handler, which frees it.
    auto* data = chooser.release();
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), data);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

vorn::Result<std::vector<std::filesystem::path>> run_file_chooser(framework::AppHandle& app, ChooserRequest request)
{
    auto chooser = std::make_unique<OpenChooser>();
    auto future = chooser->promise.get_future();
    // When the main loop drops the closure unrun, the promise dies with it and get() reports that.
    auto pending = std::make_shared<std::unique_ptr<OpenChooser>>(std::move(chooser));
    framework::run_on_main_thread([&app, request = std::move(request), pending] {
        open_on_main_thread(app, request, std::move(*pending));
    });
    // Dropping this thread's reference leaves the closure as the only owner, so a closure
    // discarded unrun destroys the promise and breaks the future.
    pending.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        // A broken promise makes get() throw future_error, which becomes readable failure text
        // here.
        return vorn::make_error("the file dialog could not be opened: the main loop has ended");
    }
}

} // namespace vorn_lib::commands
