#pragma once
// The winter and Christmas decorations: the tree, the garland across the top
// of the views, the ornament in place of the send button, the frost on chat
// rows and its thaw. Every painter is a free function that keeps nothing
// between frames: animation comes from the toolkit's clock and randomness from
// a seeded hash, so the same chat, date and time always give the same picture.

#include "src/app/rules/point.hpp"

#include "gui/painter.hpp"
#include "gui/ui.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
struct Config;
}

namespace corvane::ui::seasonal {

// A value in [0, 1) with steps of 0.0001 from a seed and an index.
float rand01(uint32_t seed, int64_t n);
// Value noise: R(seed, x) at whole x, smoothly blended between.
float noise1(uint32_t seed, float x);
// 32-bit FNV-1a of the text's bytes: a chat's own frost pattern.
uint32_t fnv1a(std::string_view text);
// The ice colour at a fraction v of full alpha.
gui::Color frost_color(bool dark, float v);

// Points about every `step` along a rounded rectangle, clockwise from the left
// end of the top edge, the first point not repeated.
std::vector<app::Point> rounded_rect_points(const gui::Rect& rect, float radius, float step);
// One unit outward normal per point of a clockwise outline.
std::vector<app::Point> outline_normals(const std::vector<app::Point>& points);

// Whether the holiday decorations show now: setting on, winter on, 1 Dec - 6 Jan.
bool holiday_season_on(const app::Config& config);

// The one layer, beneath the panels' content, that the garland and the composer snow
// paint on.
inline const gui::LayerId SEASONAL_LAYER{gui::Order::Background, gui::Id::make(std::string_view("seasonal_layer"))};
// The decorations follow the date (the season, the greeting, the countdown): while they
// show, a whole frame comes at the next local midnight even when only they move.
void follow_the_date(gui::Context& ctx);

// A small decorated tree whose trunk stands on (x, y), `size` tall.
void holiday_tree(gui::Painter& painter, float x, float y, float size);

// The garland's layout for a width: swags, their length and the first bulb's x.
struct GarlandLayout {
    int swags = 0;
    float swag_length = 0;
    float start = 0;
};
GarlandLayout garland_layout(float left, float right);
// A bulb's brightness at time t.
float bulb_brightness(int bulb, float t);
void holiday_garland(app::App& app, gui::Ui& ui, float left, float right, float top);

// Paints the ornament into `rect` and returns the colour for the send icon over it.
gui::Color holiday_send_button(gui::Ui& ui, const gui::Rect& rect, bool busy, bool enabled);

// The frost behind a chat row; nothing for an intensity of 0.01 or less.
void paint_frost(gui::Painter& painter, const gui::Rect& rect, uint32_t hash, float intensity);
// The frost cracking and falling off, `elapsed` seconds after the row's chat was opened.
void thaw_effect(gui::Painter& painter, const gui::Rect& rect, uint32_t hash, float origin_x, float origin_y,
                 float elapsed);
inline constexpr float THAW_SECONDS = 0.95f;

}  // namespace corvane::ui::seasonal
