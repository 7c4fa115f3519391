#pragma once
// The glow around the composers while the thinking effort is "max": a band of
// colour along the composer's rounded outline in the user's glow style, which
// grows in from the bottom centre and retracts toward the centre when the
// level changes. Magical and Fire add particles, Fire a field of flames drawn
// pixel by pixel on worker threads, Rainbow a glossy tube and Radioactive five
// wavy rings. In winter it keeps clear of the snow on the composer's top edge.

#include "src/app/config.hpp"
#include "src/app/rules/point.hpp"

#include "gui/ui.hpp"
#include "kestrine/src/mesh.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::effort {

// The flash after the glow turns on, `since` seconds after its first frame.
float glow_flash(double since);
// How far each outline point is revealed (0..1) at eased visibility e.
float glow_reveal(float c, float span, float e);
// The style's pulse at time t.
float style_pulse(app::GlowStyle style, float t);
// The colour of outline point i of n at time t (opaque).
gui::Color point_colour(app::GlowStyle style, size_t i, size_t n, float t);
// The inner band's colour for a style, theme and point colour.
gui::Color glow_palette(app::GlowStyle style, bool dark, gui::Color point);

// The flame noise.
float value_noise(float t, float sd, float s);
float cell_value(float x, float y);

// What every fire pixel needs; shared read-only by the workers.
struct FireParams {
    gui::Rect composer;
    float radius = 0;
    gui::Rect band;  // composer grown by 56; one pixel per point
    float t = 0;
    float e = 0;
    bool active = true;
    bool winter = false;
    bool dark = true;
};
// Writes the premultiplied RGBA pixels of rows [first_row, first_row + rows) into `pixels`.
void render_glow_band(std::span<uint8_t> pixels, size_t first_row, size_t width, const FireParams& params);
// The whole band on up to 8 threads, `rows_per_chunk` rows each.
void fire_step_parallel(std::vector<uint8_t>& pixels, size_t rows_per_chunk, size_t width, const FireParams& params);

// The meshes of one frame: rings (Radioactive), glow bands, tube (Rainbow).
struct GlowMeshes {
    kestrine::Mesh rings;
    kestrine::Mesh glow;
    kestrine::Mesh tube;
};
struct GlowFrame {
    app::GlowStyle style = app::GlowStyle::Magical;
    float t = 0;
    float e = 1;
    float bright = 1;
    bool active = true;
    bool winter = false;
    bool dark = true;
};
GlowMeshes glow_meshes(const gui::Rect& composer, float radius, const GlowFrame& frame);

// Paints the glow for this frame around `composer`.
void max_effort_glow(app::App& app, gui::Ui& ui, const gui::Rect& composer, float radius);

}  // namespace corvane::ui::effort
