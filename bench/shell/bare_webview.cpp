// The floor for the shell's start-up and memory: a bare WebKitGTK window that serves the same
// front-end files from disk under a custom scheme and loads the same entry page.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Root folder of the front-end files, set from the command line before the main loop starts, so
// every request read in serve sees it.
std::filesystem::path dist;

void serve(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    // The leading slash is dropped because joining an absolute path would replace dist; an empty
    // or "/" path has already become index.html.
    std::ifstream in(dist / path.substr(1), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The body lives on the heap so its bytes outlive this call; the GBytes deletes it through the
    // lambda once its last reference is dropped.
    auto* body = new std::string(bytes.str());
    GBytes* data = g_bytes_new_with_free_func(body->data(), body->size(),
        [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    // The type comes from the extension alone: ".js" and ".css" are recognised, and anything else
    // is sent as HTML.
    const char* type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".css") ? "text/css" : "text/html";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(data)), type);
    g_object_unref(stream);
    g_bytes_unref(data);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED) {
        // The line is flushed at once so a program reading stderr can time the load.
        std::fprintf(stderr, "page loaded: main\n");
        std::fflush(stderr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bare_webview DIST_DIR\n");
        return 2;
    }
    dist = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_widget_show_all(window);
    // Runs until the window's destroy signal calls gtk_main_quit.
    gtk_main();
    return 0;
}
