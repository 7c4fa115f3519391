/*
 * Draws snow, frost and a snow cap around the composer as two paint animations that composer_snow
 * registers under one clip. The falling flakes are worked out again for each time step, while the
 * frost and the cap depend only on the frame and its corner radius. Every position, size and alpha
 * comes from rand01 or noise1 with fixed seeds, so the same inputs give the same picture and no
 * state has to be stored. The outline points and normals feed both meshes: the frost strips grow
 * inwards from the corners, and the cap is piled outwards along a walk that starts at the left
 * side.
 */
#include "src/ui/composer/composer_snow.hpp"

#include "src/app/app.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"

#include "kestrine/src/mesh.hpp"
#include "kestrine/src/shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::ui::seasonal {

namespace {

using gui::Color;

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb SNOW_WHITE{246, 249, 255};
constexpr Rgb SNOW_SHADE{201, 214, 234};
constexpr Rgb SNOW_SHADOW{159, 184, 220};
constexpr double SNOW_STEPS = 20;  // flake positions a second

// The colour at an alpha byte given as a number: truncated and clamped.
Color at_byte(Rgb c, float alpha) {
    // The clamp has to come before the cast, since converting a float outside 0 to 255 to uint8_t
    // is undefined. An alpha of 117.5 becomes 117.
    const float a = std::clamp(std::trunc(alpha), 0.0f, 255.0f);
    return gui::color_unmultiplied(c.r, c.g, c.b, static_cast<uint8_t>(a));
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

kestrine::Point at(app::Point p) { return {p.x, p.y}; }
// The normal is not scaled here, so d is a distance only for normals of length one. Callers pass a
// negative d to go into the frame and a positive one to pile snow outside it.
app::Point along(app::Point p, app::Point n, float d) { return {p.x + n.x * d, p.y + n.y * d}; }

// A corner where frost starts. The signs in direction lead from the corner into the frame, with y
// growing downwards, and strength scales both the number of sparkles and their alpha.
struct Patch {
    app::Point anchor;
    app::Point direction;
    float strength;
};

// The order is fixed by the corner numbers of frost_sparkles, and the index also selects the
// random seeds, so reordering changes the look of each corner.
std::array<Patch, 4> frost_patches(const gui::Rect& f) {
    return {Patch{{f.min.x, f.max.y}, {1, -1}, 1.0f}, Patch{{f.max.x, f.min.y}, {-1, 1}, 0.85f},
            Patch{{f.max.x, f.max.y}, {-1, -1}, 0.6f}, Patch{{f.min.x, f.min.y}, {1, 1}, 0.45f}};
}

struct Reach {
    float x, y, both;
};
// x and y bound the scatter of the sparkles, and both is the radius of the frost strip on the
// outline. A frame of 800 by 100 gives x = min(176, 170) = 170, y = min(75, 80) = 75 and both =
// 170.
Reach frost_reach(const gui::Rect& f) {
    const float rx = std::min(0.22f * f.width(), 170.0f);
    const float ry = std::min(0.75f * f.height(), 80.0f);
    return {rx, ry, std::max(rx, ry)};
}

void paint_dot(gui::Painter& painter, const SnowDot& dot) { painter.circle_filled({dot.x, dot.y}, dot.radius, dot.color); }

// Builds a strip along the part of the outline within reach of the corner. Each point adds a
// visible vertex near the edge and a transparent one deeper inside, so the frost fades inwards.
// normals must have an entry for each point.
kestrine::Mesh frost_mesh(const std::vector<app::Point>& points, const std::vector<app::Point>& normals,
                          const Patch& patch, size_t k, float reach) {
    kestrine::Mesh mesh;
    bool previous = false;
    for (size_t i = 0; i < points.size(); ++i) {
        const app::Point p = points[i];
        // Falls linearly from 1 at the corner to 0 at the reach: with a reach of 170, a point 85
        // away gets 0.5.
        const float q = clamp01(1 - std::hypot(p.x - patch.anchor.x, p.y - patch.anchor.y) / reach);
        if (q <= 0) {
            // Breaks the strip, so that the next frosted point is not joined to one on the far
            // side of the gap.
            previous = false;
            continue;
        }
        const uint32_t outer = mesh.vertex_count();
        mesh.colored_vertex(at(along(p, normals[i], -0.5f)), at_byte(SNOW_WHITE, 70 * patch.strength * q));
        // The noise runs along the point index, and k + 40 gives each corner a noise seed of its
        // own.
        const float depth = 3 + 9 * q * noise1(static_cast<uint32_t>(k + 40), static_cast<float>(i) / 5);
        mesh.colored_vertex(at(along(p, normals[i], -depth)), Color::TRANSPARENT);
        if (previous) {
            // The previous pair sits at outer - 2 and outer - 1, the new one at outer and outer +
            // 1. This holds only while each frosted point adds exactly two vertices.
            mesh.add_triangle(outer - 2, outer - 1, outer);
            mesh.add_triangle(outer - 1, outer + 1, outer);
        }
        previous = true;
    }
    return mesh;
}

// The outline walked from the lower end of the left side, clockwise, back to it.
std::vector<size_t> cap_walk(const std::vector<app::Point>& points, float left) {
    size_t start = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        const float d = std::fabs(points[i].x - left), best = std::fabs(points[start].x - left);
        // Among points equally near the left side the largest y wins, which is the lowest on
        // screen.
        if (d < best || (d == best && points[i].y > points[start].y)) start = i;
    }
    std::vector<size_t> walk;
    // The bound is inclusive, so the start comes up again at the end and the strip closes: four
    // points from start 2 give 2, 3, 0, 1, 2. The list must not be empty because of the modulo;
    // paint_settled_snow returns early below three points.
    for (size_t i = 0; i <= points.size(); ++i) walk.push_back((start + i) % points.size());
    return walk;
}

// a0 and a1 are one cross-section of a strip, b0 and b1 the next; both triangles share the
// diagonal from a1 to b0.
void add_quad(kestrine::Mesh& mesh, uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
    mesh.add_triangle(a0, a1, b0);
    mesh.add_triangle(a1, b1, b0);
}

}  // namespace

size_t snow_flake_count(float width) {
    // A width of 880 gives 40 flakes, 300 gives 13 raised to 18, and 2000 gives 90 cut to 60.
    return static_cast<size_t>(std::clamp(std::trunc(width / 22), 18.0f, 60.0f));
}

std::vector<SnowDot> falling_snow(const gui::Rect& frame, double time) {
    const float w = frame.width();
    const double t = time;
    std::vector<SnowDot> dots;
    const size_t count = snow_flake_count(w);
    for (size_t idx = 0; idx < count; ++idx) {
        const auto j = static_cast<int64_t>(idx);
        // The same draw multiplied by itself is a square, which favours small flakes.
        const float rho = 0.8f + 1.6f * rand01(69, j) * rand01(69, j);
        // Each flake runs down a 170-point band at its own speed and wraps to the top. The sum
        // stays in double because a float would lose the fine steps once time is large.
        const double o = std::fmod(170.0 * rand01(131, j) + (9.0 + 16.0 * rand01(38, j)) * t, 170.0);
        const float q = static_cast<float>(o / 170);
        const float y = frame.min.y - 170 + static_cast<float>(o);
        const float x = frame.min.x - 20 + rand01(100, j) * (w + 40) +
                        (4 + 6 * rand01(224, j)) *
                            static_cast<float>(std::sin(6.28 * rand01(193, j) + (0.4 + 0.6 * rand01(162, j)) * t));
        // Fades in over the first quarter of the fall and out over the last 6 percent, which hides
        // the jump when a flake wraps. At q = 0.1 the first factor is 0.4; at q = 0.97 the last is
        // 0.5.
        const float a = (0.45f + 0.55f * rand01(255, j)) * std::min(4 * q, 1.0f) * std::min((1 - q) / 0.06f, 1.0f);
        if (a <= 0.02f) continue;
        dots.push_back({x, y, rho, at_byte(SNOW_WHITE, 235 * a)});
        if (rho > 1.8f) dots.push_back({x, y, 2.2f * rho, at_byte(SNOW_WHITE, 28 * a)});
    }
    return dots;
}

// k is used as an index without a check and must be below 4. Tries that land outside the rounded
// frame are dropped, so fewer dots than count can come back.
std::vector<SnowDot> frost_sparkles(const gui::Rect& frame, float radius, size_t k) {
    const Patch patch = frost_patches(frame)[k];
    const Reach reach = frost_reach(frame);
    const float w = frame.width(), h = frame.height();
    const gui::Pos2 c = frame.center();
    const gui::Rect inside = frame.expand(-2);
    // The seeds used below span 93 values, so steps of 310 keep the corners from sharing any.
    const uint32_t base = static_cast<uint32_t>(310 * k);
    std::vector<SnowDot> dots;
    const int count = static_cast<int>(std::trunc(150 * patch.strength));
    for (int i = 0; i < count; ++i) {
        // The power pulls the draws towards 0, and so towards the corner: 0.5 becomes about 0.29.
        const float alpha = std::pow(rand01(base + 3107, i), 1.8f);
        const float beta = std::pow(rand01(base + 3138, i), 1.8f);
        const float x = patch.anchor.x + alpha * patch.direction.x * reach.x;
        const float y = patch.anchor.y + beta * patch.direction.y * reach.y;
        if (!inside.contains({x, y})) continue;
        // dx and dy are measured from the centre of the nearest corner arc. Both are positive only
        // in the corner squares, where the distance is held 2 points inside the arc.
        const float dx = std::fabs(x - c.x) + radius - w / 2, dy = std::fabs(y - c.y) + radius - h / 2;
        if (dx > 0 && dy > 0 && std::hypot(dx, dy) > radius - 2) continue;
        const float closeness = clamp01(1 - std::sqrt(alpha * alpha + beta * beta));
        const float r = 0.4f + std::max(closeness, 0.25f) * rand01(base + 3200, i);
        const float a = std::max(rand01(base + 3169, i), 0.3f) * (18 + 120 * patch.strength * closeness);
        dots.push_back({x, y, r, at_byte(SNOW_WHITE, a)});
    }
    return dots;
}

// In a frame 100 high with radius 24 the reach is 51.75 on the left and 36 on the right, so 20
// points below the top the cover is about 0.46 and 0.27. The change of factor at the middle shows
// no step on the top edge, where the cover is 1 either way.
float snow_cover(const gui::Rect& frame, float radius, float x, float y) {
    const float f = x < frame.center().x ? 1.15f : 0.8f;
    const float reach = f * std::max(0.45f * frame.height(), radius);
    return std::pow(clamp01(1 - (y - frame.min.y) / reach), 1.6f);
}

namespace {

// The falling flakes at time `now`; the seconds until their next step.
double paint_falling_snow(gui::Painter& painter, gui::Rect frame, double now) {
    // Flakes fall at most 25 points a second, so twenty steps a second move each by
    // about a pixel. The garland steps on the same clock: its changes fall on these
    // frames and ask for none of their own.
    const double step = std::floor(now * SNOW_STEPS);
    // The time is rounded down to a step, so repaints within one step draw the same flakes. At now
    // = 1.03 the step is 20, and the next is due in 0.022 seconds.
    for (const SnowDot& dot : falling_snow(frame, step / SNOW_STEPS)) paint_dot(painter, dot);
    // Just after the next step, so that the frame finds it taken.
    return (step + 1) / SNOW_STEPS - now + 0.002;
}

// The frost in the corners and the cap on the upper edge, which time does not change.
void paint_settled_snow(gui::Painter& painter, gui::Rect frame, float radius) {
    const std::vector<app::Point> points = rounded_rect_points(frame, radius, 3);
    const std::vector<app::Point> normals = outline_normals(points);
    if (points.size() < 3) return;
    const auto patches = frost_patches(frame);
    const Reach reach = frost_reach(frame);
    for (size_t k = 0; k < patches.size(); ++k) {
        kestrine::Mesh mesh = frost_mesh(points, normals, patches[k], k, reach.both);
        if (!mesh.is_empty()) painter.add(kestrine::Shape::mesh(std::move(mesh)));
        for (const SnowDot& dot : frost_sparkles(frame, radius, k)) paint_dot(painter, dot);
    }

    // The cap on the upper edge, with its shadow, lumps and glints.
    kestrine::Mesh shadow, cap;
    // Lumps are gathered during the walk and painted after the meshes, so that they lie on top of
    // the cap.
    struct Lump {
        app::Point centre;
        float radius, cover;
    };
    std::vector<Lump> lumps;
    // The distance walked is the noise coordinate, which ties the bumps to length and not to the
    // spacing of the points. It keeps growing over bare stretches too.
    float travelled = 0, threshold = 0;
    bool previous = false;
    std::optional<app::Point> last;
    for (size_t i : cap_walk(points, frame.min.x)) {
        const app::Point p = points[i], n = normals[i];
        if (last) travelled += std::hypot(p.x - last->x, p.y - last->y);
        last = p;
        const float s = travelled;
        const float cover = snow_cover(frame, radius, p.x, p.y);
        if (cover <= 0) {
            previous = false;
            continue;
        }
        const float b = 0.55f * noise1(11, s / 38) + 0.3f * noise1(12, s / 11) + 0.15f * noise1(13, s / 4);
        const float drift = 7 * std::pow(noise1(15, s / 90), 3.0f);
        // At full cover with b = 0.5 and no drift the cap is 8 points thick. The cubed noise in
        // drift keeps high drifts rare.
        const float thick = (drift + 9 * b + 3.5f) * cover;
        // Taken before any vertex is added, so these index the first vertex of this cross-section:
        // two in the shadow, four in the cap.
        const uint32_t sh = shadow.vertex_count(), cp = cap.vertex_count();
        shadow.colored_vertex(at(along(p, n, -1)), at_byte(SNOW_SHADOW, 60 * cover));
        shadow.colored_vertex(at(along(p, n, -(3 * b + 4))), Color::TRANSPARENT);
        // The root keeps thin snow whiter than its cover: 0.25 gives 127 instead of 63.
        const float white = 255 * std::sqrt(cover);
        cap.colored_vertex(at(along(p, n, -1.2f)), at_byte(SNOW_SHADE, 235 * cover));
        cap.colored_vertex(at(along(p, n, 0.45f * thick)), at_byte(SNOW_WHITE, white));
        cap.colored_vertex(at(along(p, n, thick)), at_byte(SNOW_WHITE, white));
        cap.colored_vertex(at(along(p, n, thick + 1.3f)), Color::TRANSPARENT);
        if (previous) {
            add_quad(shadow, sh - 2, sh - 1, sh, sh + 1);
            // The cap's previous cross-section starts at cp - 4, and its four vertices make three
            // bands: shaded base, white body and a fading rim.
            for (uint32_t layer = 0; layer < 3; ++layer) add_quad(cap, cp - 4 + layer, cp - 3 + layer, cp + layer, cp + 1 + layer);
        }
        previous = true;
        if (cover > 0.35f && s >= threshold) {
            lumps.push_back({along(p, n, 0.5f * thick), (0.45f + 0.25f * noise1(14, s / 9)) * thick, cover});
            threshold = s + 5 + 5 * noise1(16, s / 3);
        }
    }
    if (!shadow.is_empty()) painter.add(kestrine::Shape::mesh(std::move(shadow)));
    if (!cap.is_empty()) painter.add(kestrine::Shape::mesh(std::move(cap)));
    for (const Lump& lump : lumps) {
        // The shaded circle sits 0.8 lower and is painted first, so a thin rim of it shows under
        // the white one.
        painter.circle_filled({lump.centre.x, lump.centre.y + 0.8f}, lump.radius, at_byte(SNOW_SHADE, 120 * lump.cover));
        painter.circle_filled({lump.centre.x, lump.centre.y}, lump.radius, at_byte(SNOW_WHITE, 255 * std::sqrt(lump.cover)));
    }
    for (int k = 0; k < 14; ++k) {
        const float x = frame.min.x + radius + rand01(658, k) * (frame.width() - 2 * radius);
        const float y = frame.min.y - 2 - 3.3f * noise1(11, (x - frame.min.x) / 38) * rand01(689, k);
        painter.circle_filled({x, y}, 0.7f + 0.6f * rand01(720, k), Color::WHITE);
    }
}

}  // namespace

void composer_snow(app::App& app, gui::Ui& ui, gui::Rect frame, float radius, std::optional<float> ceiling) {
    if (!app.config.seasonal || !winter_decorations_on()) return;
    // The margins hold the widest flake: 20 beside the frame, up to 10 of sway and a halo of about
    // 5.3 stay within 40, and the 170-point fall plus a halo within 190.
    gui::Rect clip = gui::intersect(
        ui.clip_rect(), gui::Rect{{frame.min.x - 40, frame.min.y - 190}, {frame.max.x + 40, frame.max.y + 4}});
    // The ceiling can only lower the top of the clip, never raise it.
    if (ceiling) clip.min.y = std::max(clip.min.y, *ceiling);
    // Only time moves the flakes: frames that nothing else asks for repaint them alone,
    // over the frost and the cap as they lie.
    ui.ctx().paint_animation(SEASONAL_LAYER, clip, [frame](gui::Painter& painter, double now) {
        return paint_falling_snow(painter, frame, now);
    });
    ui.ctx().paint_animation(SEASONAL_LAYER, clip, [frame, radius](gui::Painter& painter, double) {
        paint_settled_snow(painter, frame, radius);
        // Infinity means there is no next step, so this layer asks for no frames of its own.
        return std::numeric_limits<double>::infinity();
    });
    follow_the_date(ui.ctx());
}

}  // namespace corvane::ui::seasonal
