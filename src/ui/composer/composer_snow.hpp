#pragma once
// Winter weather on the composer frame: snow falling in a band above it, frost
// creeping in from its corners and a cap of snow on its upper edge. Painted
// every frame from formulas; nothing is kept between frames.

#include "gui/ui.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::seasonal {

// One filled dot of the weather.
struct SnowDot {
    float x = 0, y = 0;
    float radius = 0;
    gui::Color color;
};

// Flakes over a frame this wide: one per 22 points, 18 to 60.
size_t snow_flake_count(float width);
// The falling flakes at time `time` (seconds), halos right after their flake.
std::vector<SnowDot> falling_snow(const gui::Rect& frame, double time);
// The sparkles of frost corner `patch` (0 lower left, 1 upper right, 2 lower
// right, 3 upper left) that fall inside the rounded frame.
std::vector<SnowDot> frost_sparkles(const gui::Rect& frame, float radius, size_t patch);
// How thick the cap lies at a point of the outline, 0 to 1: full on the top
// edge, reaching further down the left side than the right.
float snow_cover(const gui::Rect& frame, float radius, float x, float y);

// Paints only while the seasonal setting and the winter decorations are on. Nothing of
// it goes above `ceiling`, when given: text to read lies there.
void composer_snow(app::App& app, gui::Ui& ui, gui::Rect frame, float radius,
                   std::optional<float> ceiling = std::nullopt);

}  // namespace corvane::ui::seasonal
