/*
 * Paints the winter decorations from plain shapes, with hashed values in place of stored random
 * state, so that a pattern holds still while its fade or motion runs on. The garland is checked
 * against the season in a whole frame and then handed to an animation layer that repaints it
 * alone. The thaw reuses the frost painter with a falling intensity, and lays growing cracks and
 * then falling shards over it. Seeds and draw indexes are therefore part of the look: changing one
 * changes the pattern it feeds.
 */
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "src/app/rules/sort_orders.hpp"

#include "src/app/app.hpp"
#include "src/ui/look/point_lists.hpp"
#include "src/app/rules/seasonal.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>

namespace corvane::ui::seasonal {

namespace {

using gui::Color;
using gui::Pos2;

constexpr float PI = std::numbers::pi_v<float>;
constexpr double GARLAND_STEPS = 10;  // bulb brightness changes a second

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Flat at both ends, so blends start and stop without a jerk. The input must lie in 0 to 1;
// callers clamp it or pass a fraction.
float smoothstep(float x) { return x * x * (3 - 2 * x); }

// The clamp comes before the cast because converting a float outside the byte's range is
// undefined. The fraction is dropped: 254.9 gives 254.
uint8_t byte_of(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// (r, g, b) at an alpha byte, premultiplied with rounding.
Color at_alpha_byte(uint8_t r, uint8_t g, uint8_t b, float alpha) {
    const uint8_t a = byte_of(alpha);
    // Multiplies by the alpha byte actually stored, so no channel can exceed it: 230 at alpha 128
    // becomes 115.
    const auto mul = [a](uint8_t c) { return static_cast<uint8_t>(std::lround(static_cast<float>(c) * a / 255.0f)); };
    return {mul(r), mul(g), mul(b), a};
}
// (r, g, b) at a fraction of full alpha.
Color at_alpha(uint8_t r, uint8_t g, uint8_t b, float v) {
    return at_alpha_byte(r, g, b, std::trunc(255.0f * clamp01(v)));
}

Pos2 to_pos(const app::Point& p) { return {p.x, p.y}; }

void fill_polygon(gui::Painter& painter, std::vector<Pos2> points, Color fill,
                  kestrine::PathStroke stroke = kestrine::PathStroke::none()) {
    painter.add(kestrine::PathShape{std::move(points), true, fill, stroke});
}

}  // namespace

// The arithmetic is unsigned, so overflow wraps and a negative index is valid. The remainder is at
// most 9999, which keeps the result below 1.
float rand01(uint32_t seed, int64_t n) {
    uint64_t z = (static_cast<uint64_t>(n) * 0x9e3779b97f4a7c15ULL) ^ (static_cast<uint64_t>(seed) * 0xd1b54a32d192ed03ULL);
    z ^= z >> 29;
    z *= 0xbf58476d1ce4e5b9ULL;
    z ^= z >> 32;
    return static_cast<float>(z % 10000) / 10000.0f;
}

float noise1(uint32_t seed, float x) {
    // Floor, unlike a plain cast, also works below zero: x = -0.25 lies in cell -1 at fraction
    // 0.75. A cell's right value is the next one's left, so there are no jumps.
    const float f = std::floor(x);
    const auto i = static_cast<int64_t>(f);
    const float a = rand01(seed, i), b = rand01(seed, i + 1);
    return a + (b - a) * smoothstep(x - f);
}

uint32_t fnv1a(std::string_view text) {
    uint32_t h = 2166136261u;
    // Reading bytes as unsigned matters: a negative char would be sign-extended and change the
    // hash for non-ASCII text.
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// The light theme needs a deeper blue and more alpha to show. Its 1.6 factor reaches full alpha at
// v = 0.625, and the clamp holds it there.
Color frost_color(bool dark, float v) { return dark ? at_alpha(210, 230, 255, v) : at_alpha(90, 154, 230, 1.6f * v); }

// Walks edges and corners in turn, each leaving out its end point because the next part starts
// there. `step` must be above zero. An edge of 100 with step 30 is cut into 4 pieces of 25. The
// radius is held to half the shorter side; at radius 0 a corner yields coincident points.
std::vector<app::Point> rounded_rect_points(const gui::Rect& rect, float radius, float step) {
    const float w = rect.width(), h = rect.height();
    const float r = std::max(std::min({radius, w / 2, h / 2}), 0.0f);
    std::vector<app::Point> out;
    const auto edge = [&](app::Point from, app::Point to) {
        const float length = std::hypot(to.x - from.x, to.y - from.y);
        const int n = std::max(1, static_cast<int>(std::ceil(length / step)));
        for (int j = 0; j < n; ++j) {
            const float f = static_cast<float>(j) / static_cast<float>(n);
            out.push_back({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
        }
    };
    const auto corner = [&](float cx, float cy, float start_degrees) {
        const int m = std::max(2, static_cast<int>(std::ceil(PI / 2 * r / step)));
        for (int j = 0; j < m; ++j) {
            const float angle = (start_degrees + static_cast<float>(j) * 90.0f / static_cast<float>(m)) * PI / 180.0f;
            out.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
        }
    };
    const float l = rect.min.x, t = rect.min.y, rr = rect.max.x, b = rect.max.y;
    edge({l + r, t}, {rr - r, t});
    corner(rr - r, t + r, -90);
    edge({rr, t + r}, {rr, b - r});
    corner(rr - r, b - r, 0);
    edge({rr - r, b}, {l + r, b});
    corner(l + r, b - r, 90);
    edge({l, b - r}, {l, t + r});
    corner(l + r, t + r, 180);
    return out;
}

// Turns the direction between a point's two neighbours by a quarter. Along the top edge (2, 0)
// becomes (0, -1), which is outward since y grows downwards. Coincident neighbours give a zero
// normal instead of a division by zero.
std::vector<app::Point> outline_normals(const std::vector<app::Point>& points) {
    const size_t n = points.size();
    std::vector<app::Point> normals(n);
    for (size_t i = 0; i < n; ++i) {
        const app::Point& next = points[(i + 1) % n];
        const app::Point& prev = points[(i + n - 1) % n];
        const float tx = next.x - prev.x, ty = next.y - prev.y;
        const float len = std::hypot(tx, ty);
        normals[i] = len > 0 ? app::Point{ty / len, -tx / len} : app::Point{ty, -tx};
    }
    return normals;
}

bool holiday_season_on(const app::Config& config) {
    return config.seasonal && winter_decorations_on() && in_holiday_season(today());
}

void holiday_tree(gui::Painter& painter, float x, float y, float s) {
    // The top of the tree's box; everything below is a fraction of s from here. At s = 100 the
    // first tier runs from 13 to 43 below it. Later shapes cover earlier ones, so the baubles come
    // last.
    const float T = y - s;
    const Color green = gui::rgb(46, 158, 87);
    const auto tier = [&](float apex, float base, float half, Color fill) {
        fill_polygon(painter, {{x, T + apex * s}, {x + half * s, T + base * s}, {x - half * s, T + base * s}}, fill);
    };
    tier(0.13f, 0.43f, 0.224f, green);
    tier(0.31f, 0.66f, 0.304f, Color{41, 142, 78, 230});
    tier(0.5f, 0.88f, 0.4f, green);
    painter.rect_filled(gui::Rect{{x - 0.08f * s, T + 0.88f * s}, {x + 0.08f * s, y}}, gui::CornerRadius::same(1),
                        gui::rgb(138, 90, 43));
    painter.circle_filled({x, T + 0.12f * s}, 0.1f * s, gui::rgb(255, 210, 74));
    painter.circle_filled({x - 0.12f * s, T + 0.5f * s}, 0.05f * s, gui::rgb(255, 77, 77));
    painter.circle_filled({x + 0.14f * s, T + 0.68f * s}, 0.05f * s, gui::rgb(255, 200, 61));
    painter.circle_filled({x - 0.2f * s, T + 0.83f * s}, 0.05f * s, gui::rgb(90, 169, 255));
}

// Keeps 12 free at both ends and fits whole swags of about 150 between them. From 0 to 700 that
// leaves 676, hence 5 swags of 135.2, starting at 12. A narrow span still gets one.
GarlandLayout garland_layout(float left, float right) {
    const float v = (right - left) - 24;
    GarlandLayout layout;
    layout.swags = std::max(1, static_cast<int>(std::round(v / 150)));
    layout.swag_length = v / static_cast<float>(layout.swags);
    layout.start = left + 12;
    return layout;
}

float bulb_brightness(int bulb, float t) {
    const float u = rand01(2859, bulb), v = rand01(2828, bulb);
    // The two draws give each bulb its own phase and a speed from 0.6 to 1.5 radians a second. The
    // wave spans 0.1 to 1, so only the lower limit cuts in.
    return std::clamp(0.55f + 0.45f * std::sin(6.28f * u + (0.6f + 0.9f * v) * t), 0.2f, 1.0f);
}

// At 23:30:00 there are 1800 seconds left, so the repaint is asked for in 1801. If the local time
// cannot be read, none is asked for.
void follow_the_date(gui::Context& ctx) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return;
    const int elapsed = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // A second past midnight; a day that is not 24 hours long is caught up an hour late at most.
    ctx.request_repaint_after(static_cast<double>(std::max(24 * 3600 - elapsed, 1)) + 1);
}

namespace {

// The garland at time `now`; the seconds until its bulbs' next step.
double paint_garland(gui::Painter& painter, float a, float b, float c, bool dark, double now) {
    // The bulbs fade slowly: stepped ten times a second they look as smooth, and the
    // frames the snow asks for in between find the garland unchanged.
    const double step = std::floor(now * GARLAND_STEPS);
    // At now = 3.27 the step is 32 and t is 3.2; the delay returned at the end is then 0.032
    // seconds.
    const float t = static_cast<float>(step / GARLAND_STEPS);
    const GarlandLayout layout = garland_layout(a, b);
    const float v = (b - a) - 24;
    const Color wire = dark ? gui::rgb(47, 74, 54) : gui::rgb(61, 107, 74);

    const Garland shape{a, b, a, layout.swag_length, c, 9};
    std::vector<Pos2> path;
    for (const app::Point& p : collect_seasonal_points(shape, {0, static_cast<int>(std::floor(v / 4))}))
        path.push_back(to_pos(p));
    painter.add(kestrine::PathShape{std::move(path), false, Color::TRANSPARENT,
                                    kestrine::PathStroke::from(gui::Stroke{1.2f, wire})});

    static constexpr Color BULBS[4] = {gui::rgb(255, 77, 77), gui::rgb(255, 200, 61), gui::rgb(76, 217, 123),
                                       gui::rgb(90, 169, 255)};
    // The hanging wire as a parabola in each swag: no sag at the joints and 36 * 0.25 = 9 in the
    // middle. The limit on x keeps the right end from counting as the start of another swag.
    const auto wire_y = [&](float x) {
        const float s = (std::min(x, b - 12 - 0.01f) - layout.start) / layout.swag_length;
        const float f = s - std::floor(s);
        return c + 2 + 36 * f * (1 - f);
    };
    for (int i = 0; i < 5 * layout.swags; ++i) {
        const float x = layout.start + (static_cast<float>(i) + 0.5f) * layout.swag_length / 5;
        const float y = wire_y(x) + 6.5f;
        const Color k = BULBS[i % 4];
        const float beta = bulb_brightness(i, t);
        painter.circle_filled({x, y}, 9, k.scaled((dark ? 0.1f : 0.07f) * beta));
        painter.circle_filled({x, y}, 6, k.scaled((dark ? 0.18f : 0.126f) * beta));
        // Blends a channel from 55 percent up to full by brightness: 255 starts from 140 and at
        // 0.2 gives 163, so a dim bulb keeps its hue.
        const auto body = [beta](uint8_t ch) {
            const float d = std::trunc(0.55f * ch + 0.5f);
            return static_cast<uint8_t>(std::lround(d + (ch - d) * beta));
        };
        painter.add(kestrine::EllipseShape{{x, y}, {3, 4.6f}, gui::rgb(body(k.r), body(k.g), body(k.b)), {}});
        painter.rect_filled(gui::Rect{{x - 1.8f, y - 6.2f}, {x + 1.8f, y - 3.6f}}, gui::CornerRadius::same(1), wire);
        const uint8_t shine = byte_of(std::trunc(150 * beta));
        painter.circle_filled({x - 1, y - 1.4f}, 0.9f, Color{shine, shine, shine, shine});
    }
    // Just after the next step, so that the frame finds it taken.
    return (step + 1) / GARLAND_STEPS - now + 0.002;
}

}  // namespace

void holiday_garland(app::App& app, gui::Ui& ui, float a, float b, float c) {
    if (!holiday_season_on(app.config) || b - a < 80) return;
    const bool dark = ui.visuals().dark_mode;
    // The lowest bulb centre is 17.5 below c and its glow reaches 9 further, to 26.5, so 30 leaves
    // the glow whole.
    const gui::Rect clip = gui::intersect(ui.clip_rect(), gui::Rect{{a, c - 2}, {b, c + 30}});
    // Only time moves the bulbs: frames that nothing else asks for repaint them alone.
    ui.ctx().paint_animation(SEASONAL_LAYER, clip, [a, b, c, dark](gui::Painter& painter, double now) {
        return paint_garland(painter, a, b, c, dark, now);
    });
    // Animation frames do not run the season check above; this asks for a whole frame that does.
    follow_the_date(ui.ctx());
}

Color holiday_send_button(gui::Ui& ui, const gui::Rect& rect, bool busy, bool enabled) {
    gui::Painter& painter = ui.painter();
    const float t = static_cast<float>(ui.input().time);
    const Pos2 c = rect.center();
    const float R = rect.width() / 2;
    if (busy) {
        const float l = 0.6f + 0.4f * std::sin(2.4f * t);
        const Color gold{255, 179, 71, 255};
        painter.circle_filled(c, R + 9, gold.scaled(0.07f * l));
        painter.circle_filled(c, R + 6, gold.scaled(0.12f * l));
        painter.circle_filled(c, R + 3, gold.scaled(0.2f * l));
        // Asked for only while busy, about 25 frames a second; the idle ornament does not move and
        // needs none.
        ui.ctx().request_repaint_after(0.04);
    }
    painter.circle_filled(c, R, gui::rgb(251, 247, 244));

    const float o = 0.17f * R, period = 3.2f * o;
    // Wrapping at one period makes the motion seamless, since the stripes then stand exactly where
    // their neighbours stood.
    const float off = busy ? std::fmod(6 * t, period) : 0;
    const float diag = 1 / std::sqrt(2.0f);
    std::vector<app::Point> circle;
    for (int k = 0; k < 72; ++k) {
        const float theta = static_cast<float>(k) * 5 * PI / 180;
        circle.push_back({c.x + R * std::cos(theta), c.y + R * std::sin(theta)});
    }
    // Starts a period outside the circle so that a stripe is ready to slide in as the offset
    // grows. Stripes are clipped to the circle, and those with no width left are skipped.
    for (float s = -R - period + off; s < R; s += period) {
        const float lo = std::max(s, -R), hi = std::min(s + o, R);
        if (!(lo < hi)) continue;
        std::vector<app::Point> points = points_in_band(circle, {c.x, c.y}, {diag, diag}, lo, hi);
        for (float k : {lo, hi}) {
            // Half the chord at distance k from the centre: R = 10 and k = 6 give 8. The lower
            // limit keeps rounding at k = R from yielding the root of a negative number.
            const float m = std::sqrt(std::max(R * R - k * k, 0.0f));
            // Along the band direction (1, 1)/√2 by k, across it (-1, 1)/√2 by ±m.
            points.push_back({c.x + k * diag - m * diag, c.y + k * diag + m * diag});
            points.push_back({c.x + k * diag + m * diag, c.y + k * diag - m * diag});
        }
        const float mid = (lo + hi) / 2;
        const app::Point centre{c.x + mid * diag, c.y + mid * diag};
        // The arc points and the chord ends were gathered separately, so they must be put in order
        // around the stripe's middle or the outline would cross itself.
        sort_points_by_angle(points, centre);
        std::vector<Pos2> polygon;
        for (const auto& p : points) polygon.push_back(to_pos(p));
        fill_polygon(painter, std::move(polygon), Color{82, 14, 21, 97});
    }
    if (!ui.visuals().dark_mode) painter.circle_stroke(c, R - 0.5f, gui::Stroke{1, gui::rgb(230, 196, 200)});
    return enabled ? gui::rgb(16, 16, 16) : Color{7, 7, 7, 115};
}

void paint_frost(gui::Painter& painter, const gui::Rect& rect, uint32_t h, float x) {
    if (x <= 0.01f) return;
    const bool dark = painter.ctx().dark_mode();
    // Each k opens its own stream of values for this row; using one k for two properties would tie
    // them together.
    const auto R = [h](uint32_t k, int64_t n) { return rand01(h * 31u + k, n); };
    const float w = rect.width(), ht = rect.height();
    painter.rect_filled(rect, gui::CornerRadius::same(12), frost_color(dark, 0.055f * x));
    painter.rect_stroke(rect.expand(-0.5f), gui::CornerRadius::same(12), gui::Stroke{1, frost_color(dark, 0.15f * x)});
    for (int i = 0; i < 26; ++i) {
        const float u = R(7, i), v = R(38, i);
        const Pos2 centre{rect.min.x + 6 + u * (w - 12), rect.min.y + 4 + v * (ht - 8)};
        // Rises from 0 at the rim to 1 inside, which lowers a speck's base alpha from 0.32 to
        // 0.06, so the frost gathers at the edges.
        const float e = std::min({4 * std::min(u, 1 - u), 2 * std::min(v, 1 - v), 1.0f});
        painter.circle_filled(centre, 0.5f + 0.7f * R(100, i),
                              frost_color(dark, (0.32f - 0.26f * e) * x * (0.4f + 0.6f * R(69, i))));
    }
    const float N = rect.min.x + (0.55f + 0.25f * R(131, 1)) * w;
    const uint8_t glint = byte_of(std::trunc(std::clamp(8 * x, 0.0f, 255.0f)));
    fill_polygon(painter,
                 {{N, rect.min.y + 2}, {N + 16, rect.min.y + 2}, {N - 4, rect.max.y - 2}, {N - 20, rect.max.y - 2}},
                 Color{glint, glint, glint, glint});
    // Small icicles whose tips reach 1.5 to 5 below the rectangle, so a painter clipped to the row
    // would cut them off.
    for (int j = 0; j < 3; ++j) {
        const float cj = rect.min.x + 18 + R(162, j) * (w - 36);
        const float half = 2 + 1.5f * R(224, j);
        const float length = 2.5f + 3.5f * R(193, j);
        fill_polygon(painter, {{cj - half, rect.max.y - 1}, {cj + half, rect.max.y - 1}, {cj, rect.max.y - 1 + length}},
                     frost_color(dark, 0.3f * x));
    }
}

void thaw_effect(gui::Painter& painter, const gui::Rect& rect, uint32_t h, float ox, float oy, float d) {
    // Progress from 0 to 1 over the thaw. The frost holds until 0.32 and is gone at 0.7; the
    // cracks finish growing at 0.35 and fade from 0.45 to 0.85.
    const float p = d / THAW_SECONDS;
    paint_frost(painter, rect, h, 1 - smoothstep(clamp01((p - 0.32f) / 0.38f)));
    const float u = 1 - smoothstep(clamp01((p - 0.45f) / 0.4f));
    const float grow = 1 - smoothstep(clamp01(p / 0.35f));
    // Growth is fast at first: halfway through its time, grow is 0.5 and g already 0.875.
    const float g = 1 - grow * grow * grow;
    const float w = rect.width(), ht = rect.height();
    // The origin is pulled inside the row. The limits must not cross, so the row has to be at
    // least 8 wide and 6 high.
    const Pos2 o{std::clamp(ox, rect.min.x + 4, rect.max.x - 4), std::clamp(oy, rect.min.y + 3, rect.max.y - 3)};
    const bool dark = painter.ctx().dark_mode();

    if (u > 0.01f) {
        // Only the cracks are clipped to the row; the shards below use the original painter and
        // may fall out of it.
        gui::Painter row = painter.with_clip_rect(gui::intersect(painter.clip_rect(), rect));
        const float lmax = 0.75f * std::max(w, 3 * ht);
        const uint32_t n = 5 + (h % 3);
        // A crack still to be drawn. Side cracks are pushed while their parent is walked and stop
        // at depth 2, so the stack runs empty.
        struct Branch {
            float length;
            Pos2 start;
            float angle;
            float width;
            int depth;
            uint32_t id;
        };
        std::vector<Branch> stack;
        for (uint32_t i = 0; i < n; ++i) {
            stack.push_back({(0.5f + 0.5f * rand01(h * 31u + 348u, i)) * lmax, o,
                             2 * PI * static_cast<float>(i) / static_cast<float>(n) + 0.9f * (rand01(h * 31u + 317u, i) - 0.5f),
                             1.5f, 0, 101 * i + 1});
        }
        while (!stack.empty() && stack.size() < 10000) {
            Branch br = stack.back();
            stack.pop_back();
            const float A = br.length;
            const int steps = static_cast<int>(std::clamp(A / 7, 3.0f, 40.0f));
            // The same path is rebuilt from its seeds each frame and cut off at this length, so a
            // crack appears to grow without shifting.
            const float visible = g * A;
            float s = 0;
            uint32_t z = 31 * br.id + 3;
            Pos2 S = br.start;
            float alpha = br.angle;
            const uint32_t q = br.id;
            const uint32_t sa = (q + 7 + h) * 31u + 7, sb = (h + q) * 31u + 7;
            for (int j = 0; j < steps && s < visible; ++j) {
                alpha += 0.75f * (rand01(sa, j) - 0.5f);
                const float step = std::min((A / static_cast<float>(steps)) * (0.7f + 0.6f * rand01(sb, j)), visible - s);
                const Pos2 E{S.x + std::cos(alpha) * step, S.y + 0.6f * std::sin(alpha) * step};
                const float I = 1 - 0.5f * s / A;
                const float lw = std::max((1 - 0.75f * s / A) * br.width, 0.45f);
                row.line_segment({S.x + 0.7f, S.y + 0.7f}, {E.x + 0.7f, E.y + 0.7f},
                                 gui::Stroke{0.6f * lw, at_alpha_byte(150, 185, 230, std::trunc(70 * I * u))});
                row.line_segment(S, E, gui::Stroke{lw, at_alpha_byte(22, 44, 92, std::trunc(235 * I * u))});
                s += step;
                if (br.depth < 2 && j > 0 && rand01((h + q + 13) * 31u + 7, j) < 0.22f) {
                    const float turn = 0.45f + 0.6f * rand01((h + q + 19) * 31u + 7, j);
                    const bool left = rand01((h + q + 17) * 31u + 7, j) < 0.5f;
                    stack.push_back({(0.35f + 0.35f * rand01((h + q + 23) * 31u + 7, j)) * (A - s), E,
                                     left ? alpha - turn : alpha + turn, 0.6f * br.width, br.depth + 1, z});
                }
                // Advances on steps without a side crack too, so a child's id depends only on its
                // parent and the step.
                z += 7;
                S = E;
            }
        }
        const gui::Stroke ring_stroke{0.8f, at_alpha_byte(22, 44, 92, std::trunc(188 * u))};
        for (uint32_t f = 0; f < 2; ++f) {
            const float ring = (f == 0 ? 9.0f : 18.0f) * g;
            for (uint32_t j = 0; j < n; ++j) {
                // Leaves out about 45 percent of the pieces, for broken rings. The offset of 17
                // gives the second ring draws of its own.
                if (rand01(h * 31u + 1247u, j + 17 * f) < 0.45f) continue;
                const float a0 = 2 * PI * static_cast<float>(j) / static_cast<float>(n) + 0.15f;
                const float a1 = a0 + (0.5f + 0.4f * rand01((f + h) * 31u + 1278u, j)) * 2 * PI / static_cast<float>(n);
                std::vector<Pos2> arc;
                for (uint32_t k = 0; k < 6; ++k) {
                    const float angle = a0 + static_cast<float>(k) * (a1 - a0) / 5;
                    const float r = (1 + 0.25f * (rand01((f + h) * 31u + 1340u, k + 9 * j) - 0.5f)) * ring;
                    arc.push_back({o.x + std::cos(angle) * r, o.y + 0.6f * std::sin(angle) * r});
                }
                row.add(kestrine::PathShape{std::move(arc), false, Color::TRANSPARENT,
                                            kestrine::PathStroke::from(ring_stroke)});
            }
        }
        row.circle_filled(o, 3 * g + 2, at_alpha_byte(22, 44, 92, std::trunc(110 * u)));
    }

    // Seconds since the shards came loose. They fade over 0.6 seconds and are gone at 0.885,
    // before the thaw's 0.95 is over.
    const float v = d - 0.285f;
    if (v <= 0) return;
    const float phi = clamp01(1 - v / 0.6f);
    const Color fill = frost_color(dark, 0.75f * phi);
    const auto outline = kestrine::PathStroke::from(gui::Stroke{0.6f, at_alpha_byte(40, 70, 130, std::trunc(150 * phi))});
    for (int N = 0; N < 18; ++N) {
        const auto S = [&](uint32_t k) { return rand01(h * 31u + k, N); };
        const float rho = 6.28f * S(813) + 14 * v * (S(782) - 0.5f);
        const float size = 2.5f + 3.5f * S(751);
        const float x0 = rect.min.x + 8 + S(627) * (w - 16), y0 = rect.min.y + 6 + S(658) * (ht - 12);
        const float vx = 90 * (S(689) - 0.5f), vy = -40 * S(720);
        // Shards fly away from the origin: one starting 50 to its right gets 30 a second that way,
        // plus a random drift of up to 45 either side.
        const float x = x0 + ((x0 - ox) * 0.6f + vx) * v;
        // A short hop, then a fall. With vy = -20 a shard is 1.5 above its start after 0.1 seconds
        // and 62.5 below it after 0.5.
        const float y = y0 + (vy - 30) * v + 350 * v * v;
        const auto corner = [&](float angle, float dist) {
            return Pos2{x + std::cos(angle) * dist, y + std::sin(angle) * dist};
        };
        fill_polygon(painter, {corner(rho, size), corner(rho + 2.3f, 0.8f * size), corner(rho + 4.1f, 0.9f * size)}, fill,
                     outline);
    }
}

}  // namespace corvane::ui::seasonal
