#pragma once
// Winter weather on the composer frame: snow falling in a band above it, frost
// creeping in from its corners and a cap of snow on its upper edge. Painted
// every frame from formulas; nothing is kept between frames.

#include "gui/ui.hpp"

namespace corvane::app {
class App;
}

namespace corvane::ui::seasonal {

// Paints only while the seasonal setting and the winter decorations are on.
void composer_snow(app::App& app, gui::Ui& ui, gui::Rect frame, float radius);

}  // namespace corvane::ui::seasonal
