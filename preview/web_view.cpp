#include "preview/web_view.hpp"

#include <webkit2/webkit2.h>

namespace corvane::preview_helper {

GtkWidget* make_web_view() {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    if (!context) return nullptr;
    GtkWidget* view = webkit_web_view_new_with_context(context);
    // The view holds the context from here on.
    g_object_unref(context);
    return view;
}

}  // namespace corvane::preview_helper
