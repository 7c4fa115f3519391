#pragma once
// The preview's web view: one per helper process, with website data (storage, cookies,
// caches) of its own kept only in memory, so one previewed page never reads what another stored.

#include <gtk/gtk.h>

namespace corvane::preview_helper {

// A new web view on an ephemeral context of its own; null when the engine cannot make one.
GtkWidget* make_web_view();

}  // namespace corvane::preview_helper
