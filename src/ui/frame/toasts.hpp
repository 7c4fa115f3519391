#pragma once
// The toasts in the bottom-right corner, drawn once per frame over either screen.

#include "gui/context.hpp"

namespace corvane::app {
class App;
}

namespace corvane::ui {

// Expires, draws and closes the App's toasts; asks for a redraw while any is shown.
void draw_toasts(app::App& app, gui::Context& ctx);

}  // namespace corvane::ui
