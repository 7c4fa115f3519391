// corvane-preview: shows one HTML or SVG file in a window with a web view and
// ends when the window is closed.

#include "preview/rules.hpp"
#include "preview/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

using namespace corvane::preview_helper;

// Returns 2 when the file argument is missing, 1 when the file, display, window or web view fails,
// and 0 once the main loop ends. The file is read before GTK starts, so an unreadable one is
// reported even without a display.
int main(int argc, char** argv) {
    // Has to run before gtk_init_check, because GDK reads GDK_BACKEND when it opens the display.
    choose_backend();
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-preview <file.html|file.svg> [title]\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::string title = argc > 2 ? argv[2] : "Preview";
    FileText read = read_text(file);
    if (!read.text) {
        std::fprintf(stderr, "can't read %s: %s\n", file.c_str(), read.error.c_str());
        return 1;
    }
    const std::string page = page_for(file, *read.text);

    // Unlike gtk_init, this returns false instead of ending the process, which leaves room for the
    // message.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "can't open a window: no display could be opened\n");
        return 1;
    }
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Some backends, Wayland among them, may name no primary monitor; the first one stands in.
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) {
        std::fprintf(stderr, "can't open a window: the window could not be created\n");
        return 1;
    }
    gtk_window_set_title(GTK_WINDOW(window), window_title(title).c_str());
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        Geometry g = window_geometry(area.x, area.y, area.width, area.height, gdk_monitor_get_scale_factor(monitor));
        gtk_window_set_default_size(GTK_WINDOW(window), g.width, g.height);
        gtk_window_move(GTK_WINDOW(window), g.x, g.y);
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 720);
    }

    GtkWidget* view = make_web_view();
    if (!view) {
        std::fprintf(stderr, "can't start the web engine: the web view could not be created\n");
        return 1;
    }
    // The window takes over the view's floating reference, so the view is destroyed along with it.
    gtk_container_add(GTK_CONTAINER(window), view);
    // No base address: relative references in the page do not reach the file's folder.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
    // Without this handler gtk_main would keep running after the window is closed.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
