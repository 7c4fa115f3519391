/*
 * Draws the animated glow around the composer while the effort is "max" or the slider previews it.
 * Once per frame max_effort_glow publishes the style, eases the activation and fills a GlowFrame,
 * from which glow_meshes builds coloured strips along the composer's rounded outline. Fire adds an
 * image computed on worker threads and uploaded as a texture, and Fire and Magical add sparks. The
 * meshes, flames and sparks use the same reveal rule, so they spread and withdraw together. Shapes
 * and particles are computed from time and hashes; the app keeps the activation time and the UI's
 * temporary data the texture handle.
 */
#include "src/ui/effort/effort_glow.hpp"

#include "src/app/app.hpp"
#include "src/ui/effort/effort.hpp"
#include "src/ui/look/point_lists.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace corvane::ui::effort {

namespace {

using gui::Color;
using app::Point;

constexpr float PI = std::numbers::pi_v<float>;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float smoothstep(float x) {
    x = clamp01(x);
    return x * x * (3 - 2 * x);
}
uint8_t channel(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// The colour premultiplied by the alpha byte of fraction x.
Color premultiplied(Color c, float x) {
    // Here x is a fraction, not a byte, and the product is cut off rather than rounded: 0.5 gives
    // 127.
    const unsigned a = static_cast<unsigned>(clamp01(x) * 255.0f);
    const auto mul = [a](uint8_t ch) {
        const unsigned v = ch * a;
        return static_cast<uint8_t>((v + 128 + ((v + 128) >> 8)) >> 8);
    };
    return {mul(c.r), mul(c.g), mul(c.b), static_cast<uint8_t>(a)};
}

// Ignores both alphas and returns an opaque colour; transparency is added last, through
// premultiplied.
Color mix(Color a, Color b, float t) {
    return {channel(a.r + (b.r - a.r) * t), channel(a.g + (b.g - a.g) * t), channel(a.b + (b.b - a.b) * t), 255};
}

// The sRGB transfer curve for values in 0..1. It lifts dark values: 0.18 comes out at about 0.46.
float srgb_from_linear(float c) {
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

Color rainbow(float hue) {
    const float s = 0.82f, v = 1;
    const float h6 = hue * 6;
    // Expects a hue of 0..1, which point_colour ensures by subtracting the floor. The modulo maps
    // a hue rounded up to exactly 1 back to the first sector.
    const int sector = static_cast<int>(std::floor(h6)) % 6;
    const float f = h6 - std::floor(h6);
    const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    float r = v, g = t, b = p;
    switch (sector) {
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    case 5: r = v, g = p, b = q; break;
    // Sector 0 is already covered by the starting values of r, g and b.
    default: break;
    }
    // The mix is done in linear light, so each channel is encoded before it becomes a byte.
    return {channel(srgb_from_linear(r) * 255), channel(srgb_from_linear(g) * 255), channel(srgb_from_linear(b) * 255), 255};
}

float fire_wave(float t, float k) {
    // The three amplitudes add up to 0.5, so the sum swings around 0.5 within 0..1. Opposite signs
    // on the time terms make the waves travel in different directions and hide the repetition.
    return clamp01(0.5f + 0.25f * std::sin(6.3f * t + 53 * k) + 0.17f * std::sin(-4.1f * t + 23 * k) +
                   0.08f * std::sin(9.7f * t + 97 * k));
}

// A closed strip: for every point an inner and an outer vertex.
void add_band(kestrine::Mesh& mesh, const std::vector<Point>& p, const std::vector<Point>& nrm,
              const std::vector<Color>& inner_colours, const std::vector<Color>& outer_colours,
              const std::vector<float>& inner_offsets, const std::vector<float>& outer_offsets) {
    // The six vectors are read with the same index, so each needs as many entries as p.
    const auto n = static_cast<uint32_t>(p.size());
    // Taken before vertices are added, so several bands can be appended to one mesh without mixing
    // up their indices.
    const uint32_t base = mesh.vertex_count();
    for (uint32_t i = 0; i < n; ++i) {
        mesh.colored_vertex({p[i].x + nrm[i].x * inner_offsets[i], p[i].y + nrm[i].y * inner_offsets[i]}, inner_colours[i]);
        mesh.colored_vertex({p[i].x + nrm[i].x * outer_offsets[i], p[i].y + nrm[i].y * outer_offsets[i]}, outer_colours[i]);
    }
    for (uint32_t i = 0; i < n; ++i) {
        // The modulo joins the last point to the first and closes the ring.
        const uint32_t j = (i + 1) % n;
        const uint32_t in_i = base + 2 * i, out_i = in_i + 1, in_j = base + 2 * j, out_j = in_j + 1;
        mesh.add_triangle(in_i, out_i, in_j);
        mesh.add_triangle(out_i, out_j, in_j);
    }
}

float rounded_distance(float x, float y, float cx, float cy, float hw, float hh, float r) {
    // Signed distance to a rounded rectangle whose straight parts have the half sizes hw and hh:
    // negative inside, zero on the edge. With hw = 100, hh = 20 and r = 10, a point 115 to the
    // right of the centre is 15 - 10 = 5 outside.
    const float dx = std::abs(x - cx) - hw, dy = std::abs(y - cy) - hh;
    return std::min(std::max(dx, dy), 0.0f) + std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f)) - r;
}

float noise(float x, float y) {
    const float fx = std::floor(x), fy = std::floor(y);
    // Smoothed weights keep the slope continuous across cell borders, so the grid does not show.
    const float sx = smoothstep(x - fx), sy = smoothstep(y - fy);
    const float c00 = cell_value(fx, fy), c10 = cell_value(fx + 1, fy);
    const float c01 = cell_value(fx, fy + 1), c11 = cell_value(fx + 1, fy + 1);
    // The four corner values blended bilinearly, multiplied out. On whole coordinates the result
    // is exactly that cell's value.
    return c00 + (c10 - c00) * sx + (c01 - c00) * sy + (c00 - c10 - c01 + c11) * sx * sy;
}

uint32_t particle_hash(uint32_t h) {
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    return h;
}
float particle_value(uint32_t h) {
    h = particle_hash(h);
    // Both parts fit in 24 bits, so the result stays below 1 and a float can hold it exactly.
    return static_cast<float>((h & 0xffffffu) ^ (h >> 13)) / 16777216.0f;
}
// Depends on the particle alone, so its place in the cycle stays fixed, while pick_of and size_of
// also take the cycle number and change at each rebirth. Note that the two take their arguments in
// opposite order.
float phase_of(uint32_t k) { return particle_value((k * 0x28b7bd67u + 0x5384540fu) ^ 0x85ebca6bu); }
float pick_of(uint32_t k, uint32_t c) { return particle_value(((k * 7919u) ^ (c * 104729u)) * 0x9e3779b9u ^ 0x85ebca6bu); }
float size_of(uint32_t c, uint32_t k) { return particle_value(((c * 31337u) ^ k) * 0x9e3779b9u ^ 0x85ebca6bu); }

// The three vectors run in parallel. With fewer than 3 points, the normals and the reveal stay
// empty, so users must check the size of p before reading them.
struct Outline {
    std::vector<Point> p, n;
    std::vector<float> reveal;
    size_t bottom = 0;
};

Outline outline_for(const gui::Rect& composer, float radius, float e, bool active) {
    Outline o;
    o.p = seasonal::rounded_rect_points(composer, radius, 4);
    const size_t n = o.p.size();
    if (n < 3) return o;
    o.n = seasonal::outline_normals(o.p);
    // Length along the outline from point 0 to point i; the closing piece from the last point back
    // to the first is part of total alone.
    std::vector<float> cum(n, 0);
    for (size_t i = 1; i < n; ++i) cum[i] = cum[i - 1] + std::hypot(o.p[i].x - o.p[i - 1].x, o.p[i].y - o.p[i - 1].y);
    const float total = cum[n - 1] + std::hypot(o.p[0].x - o.p[n - 1].x, o.p[0].y - o.p[n - 1].y);
    const float cx = composer.center().x;
    float best = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < n; ++i) {
        const float d = std::hypot(o.p[i].x - cx, o.p[i].y - composer.max.y);
        // The point nearest to the middle of the bottom edge, from which the glow spreads when it
        // turns on.
        if (d < best) best = d, o.bottom = i;
    }
    const float r = std::min({radius, composer.width() / 2, composer.height() / 2});
    // Half the perimeter: the corners replace 4r of straight edge by an arc of PI * r. For 600 by
    // 100 with r = 20 this is about 683.
    const float half = composer.width() + composer.height() + (PI - 4) * r;
    o.reveal.resize(n);
    for (size_t i = 0; i < n; ++i) {
        float c, span;
        if (active) {
            const float d = std::abs(cum[i] - cum[o.bottom]);
            // The shorter way round, so the two fronts run up both sides and meet opposite the
            // start.
            c = std::min(d, total - d);
            span = half;
        } else {
            // When turning off, distance is purely horizontal. As e falls, the points farthest
            // from the centre go dark first and the glow draws in toward the middle.
            c = std::abs(o.p[i].x - cx);
            span = composer.width() / 2 + 70;
        }
        o.reveal[i] = glow_reveal(c, span, e);
    }
    return o;
}

}  // namespace

float glow_flash(double since) {
    const double dt = std::max(since, 0.0);
    // Falls along a parabola from 0.5 at half a second to 0 at 1.5 s, for example 0.125 at 1 s;
    // outside that window it is 0. Negative times count as 0.
    return dt >= 0.5 && dt < 1.5 ? static_cast<float>(0.5 * (1.5 - dt) * (1.5 - dt)) : 0.0f;
}

// A front moving outward with a soft edge 30 wide. For a span of 400 and e = 0.5 the front is at
// 215: distance 185 is fully lit, 200 is at half, and 215 is dark. The added 30 makes the farthest
// point reach 1 when e is 1.
float glow_reveal(float c, float span, float e) { return clamp01(((span + 30) * e - c) / 30); }

float style_pulse(app::GlowStyle style, float t) {
    switch (style) {
    case app::GlowStyle::Fire: {
        const float u = 1.7f * t;
        // The same sum as fire_wave(u, 0.37), so brightness flickers as a single spot of the flame
        // pattern would, between 0.78 and 1.
        const float phi = 0.5f + 0.25f * std::sin(6.3f * u + 19.61f) + 0.17f * std::sin(-4.1f * u + 8.51f) +
                          0.08f * std::sin(9.7f * u + 35.89f);
        return 0.78f + 0.22f * clamp01(phi);
    }
    case app::GlowStyle::Radioactive: return 0.72f + 0.22f * (0.5f + 0.5f * std::sin(1.4f * t));
    case app::GlowStyle::Magical:
    case app::GlowStyle::Rainbow: break;
    }
    // Swings between 0.62 and 1 with a period of about 3 s.
    return 0.62f + 0.38f * (0.5f + 0.5f * std::sin(2.1f * t));
}

Color point_colour(app::GlowStyle style, size_t i, size_t n, float t) {
    // Position around the outline as a fraction in 0..1, the wave and hue coordinate of the styles
    // below.
    const float K = static_cast<float>(i) / static_cast<float>(std::max<size_t>(n, 1));
    switch (style) {
    case app::GlowStyle::Fire: {
        const float o = fire_wave(t, K);
        const float m = std::min(1.5f * o, 1.0f);
        const Color base{channel(212 + 43 * m), channel(35 + 81 * m), channel(8 + 12 * m), 255};
        // Above 0.6 the wave pulls the orange toward yellow, by at most 80 % when it peaks at 1.
        return mix(base, gui::rgb(255, 207, 72), clamp01((o - 0.6f) * 2));
    }
    case app::GlowStyle::Rainbow: {
        // One full turn of hue around the outline, rotating once in 12.5 s. Subtracting the floor
        // keeps the hue in the range rainbow needs, also after it goes negative.
        float hue = K - 0.08f * t;
        hue -= std::floor(hue);
        return rainbow(hue);
    }
    case app::GlowStyle::Radioactive: {
        // Three whole waves around the outline, as Magical below has two. Whole numbers are needed
        // for the colours to match where the last point meets the first.
        const float L = clamp01(0.5f + 0.5f * std::sin(1.3f * t + 6 * PI * K));
        return {channel(44 + 110 * L), channel(216 + 39 * L), channel(108 + 84 * L), 255};
    }
    case app::GlowStyle::Magical: break;
    }
    const float g = clamp01(0.8f * (0.5f + 0.5f * std::sin(-0.7f * t + 4 * PI * K)));
    return {channel(124 + 52 * g), channel(58 - 15 * g), channel(237 - 21 * g), 255};
}

Color glow_palette(app::GlowStyle style, bool dark, Color point) {
    switch (style) {
    case app::GlowStyle::Fire: return dark ? gui::rgb(0x4a, 0x10, 0x04) : gui::rgb(0xff, 0xdd, 0xc2);
    case app::GlowStyle::Rainbow: {
        // The one tint that follows the outline's colour; the other styles ignore the point
        // argument. A channel of 100 becomes 30 in dark mode and 220 in light mode.
        const auto f = [dark](uint8_t c) { return dark ? channel(0.3f * c) : channel(255 - (255 - c) * 0.22f); };
        return {f(point.r), f(point.g), f(point.b), 255};
    }
    case app::GlowStyle::Radioactive: return dark ? gui::rgb(0x0b, 0x38, 0x06) : gui::rgb(0xdc, 0xff, 0xcc);
    case app::GlowStyle::Magical: break;
    }
    return dark ? gui::rgb(0x2a, 0x0a, 0x52) : gui::rgb(0xe4, 0xd4, 0xff);
}

float cell_value(float x, float y) {
    const auto to_i32 = [](float v) -> int32_t {
        if (std::isnan(v)) return 0;
        // Converting a float outside the integer's range is undefined in C++, so the value is
        // clamped first. The upper limit is the largest float below 2^31; NaN is handled above
        // because clamping does not remove it.
        return static_cast<int32_t>(std::clamp(std::floor(v), -2147483648.0f, 2147483520.0f));
    };
    // Going through unsigned makes negative cells wrap in a defined way, and the multiplications
    // below may overflow without harm. The final mixing equals that of particle_value.
    const auto ix = static_cast<uint32_t>(to_i32(x)), iy = static_cast<uint32_t>(to_i32(y));
    uint32_t h = ((ix * 73856093u) ^ (iy * 19349663u)) * 0x9e3779b9u ^ 0x85ebca6bu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    return static_cast<float>((h & 0xffffffu) ^ (h >> 13)) / 16777216.0f;
}

float value_noise(float t, float sd, float s) {
    // The position along the outline is bent sideways by a slow noise, so flame tongues lean and
    // wander instead of standing in straight columns.
    const float r = (noise(0.025f * s + 5, 1.3f * t - 0.035f * sd) - 0.5f) * 1.6f + 0.045f * s;
    // Time and distance have opposite signs, which moves the pattern outward at about 109 px a
    // second (2.4 / 0.022).
    const float Y = 2.4f * t - 0.022f * sd;
    // Four layers, each roughly twice as fine as the one before and weaker. The weights add up to
    // 1, which keeps the sum in the range of one layer.
    return 0.47f * noise(r, Y) + 0.28f * noise(2.03f * r + 17, 2.03f * Y) + 0.16f * noise(4.1f * r + 41, 4.1f * Y) +
           0.09f * noise(8.3f * r + 7, 8.3f * Y);
}

void render_glow_band(std::span<uint8_t> pixels, size_t first_row, size_t width, const FireParams& q) {
    static constexpr std::array<Color, 5> RAMP{gui::rgb(0x70, 0x0c, 0x02), gui::rgb(0xd4, 0x23, 0x08),
                                               gui::rgb(0xff, 0x74, 0x14), gui::rgb(0xff, 0xcf, 0x48),
                                               gui::rgb(0xff, 0xf6, 0xd8)};
    // Intensity at which the RAMP colour of the same index is reached. The values must rise, since
    // the code below divides by their differences.
    static constexpr std::array<float, 5> STOPS{0, 0.3f, 0.55f, 0.8f, 1.0f};
    const gui::Rect& c = q.composer;
    // Limiting the radius to half the smaller side keeps hw and hh from going negative.
    const float R = std::min({q.radius, c.width() / 2, c.height() / 2});
    const float cx = c.center().x, cy = c.center().y;
    const float hw = c.width() / 2 - R, hh = c.height() / 2 - R;
    const float Q = R * PI / 2;
    // Coordinate s runs clockwise from the left end of the straight top edge, through four edges
    // and four quarter arcs of length Q, up to Pm.
    const float Pm = 4 * hw + 4 * hh + 4 * Q;
    // In winter no flame is drawn above this line, and it fades in over the 10 px below it.
    const float snow_line = c.min.y + 0.6f * R;
    const float light = q.dark ? 1.0f : 0.9f;
    // Where s lies at the middle of the bottom edge. With hw = 100, hh = 20 and R = 10 it is about
    // 371 of a perimeter of 543.
    const float sb = 3 * hw + 2 * hh + 2 * Q;
    const float half = c.width() + c.height() + (PI - 4) * R;
    // The row count comes from the span itself, so a shorter last chunk needs no special handling.
    const size_t rows = pixels.size() / 4 / std::max<size_t>(width, 1);
    for (size_t row = 0; row < rows; ++row) {
        const float y = q.band.min.y + static_cast<float>(first_row + row) + 0.5f;
        float fade = 1;
        if (q.winter) {
            const float k = (y - snow_line) / 10;
            // Skipped pixels are not written. They rely on the caller having zeroed the buffer,
            // which makes them transparent.
            if (k <= 0) continue;
            fade = std::min(k, 1.0f);
        }
        for (size_t col = 0; col < width; ++col) {
            const float x = q.band.min.x + static_cast<float>(col) + 0.5f;
            const float sd = rounded_distance(x, y, cx, cy, hw, hh, R);
            // A cheap test before the noise work. The 56 matches the margin by which the caller
            // expands the band; the 4 px inside leave room for the sway added next.
            if (sd < -4 || sd > 56) continue;
            const float n = noise(0.05f * x, 2 * q.t + 0.05f * y);
            // Noise shifts the point sideways by up to 3 px, so the flame's base wavers instead of
            // tracing the edge exactly.
            const float wx = (n - 0.5f) * 6 + (x - cx);
            const float dxw = std::abs(wx) - hw, dyw = std::abs(y - cy) - hh;
            const float sdw = std::min(std::max(dxw, dyw), 0.0f) + std::hypot(std::max(dxw, 0.0f), std::max(dyw, 0.0f)) - R;
            if (sdw < 0) continue;
            float s;
            const bool right = wx >= 0, below = y - cy >= 0;
            if (dxw > 0 && dyw > 0) {
                // Angle within a corner as a fraction: 0 pointing straight up or down, 1 pointing
                // sideways. Where s runs from the side toward the vertical, 1 - a is used, so s
                // keeps growing clockwise.
                const float a = std::atan2(dxw, dyw) / (PI / 2);
                if (right && !below) s = 2 * hw + a * Q;
                else if (right) s = 2 * hw + 2 * hh + Q + (1 - a) * Q;
                else if (below) s = 4 * hw + 2 * hh + 2 * Q + a * Q;
                else s = 4 * hw + 4 * hh + 3 * Q + (1 - a) * Q;
            } else if (dyw >= dxw) {
                // The bottom is travelled from right to left, hence hw - wx. The test above picks
                // the horizontal edges when the point lies farther out vertically than sideways.
                s = below ? 2 * hw + 2 * hh + 2 * Q + (hw - wx) : hw + wx;
            } else {
                s = right ? 2 * hw + Q + hh + (y - cy) : 4 * hw + 2 * hh + 3 * Q + (hh - (y - cy));
            }
            float reveal;
            // Repeats the rule of outline_for with exact arc positions, so the flames appear and
            // withdraw together with the mesh glow. A change to one needs the same change in the
            // other.
            if (q.active) {
                float d = std::abs(s - sb);
                d = std::min(d, Pm - d);
                reveal = glow_reveal(d, half, q.e);
            } else {
                reveal = glow_reveal(std::abs(x - cx), c.width() / 2 + 70, q.e);
            }
            const float alpha = fade * reveal;
            if (alpha <= 0) continue;
            float f = value_noise(q.t, sdw, s);
            // The noise does not repeat after one perimeter, so the last 60 px blend into the
            // values from before s = 0. At Pm - 30 both count half; at Pm the result equals that
            // at 0, and no seam shows.
            if (s > Pm - 60) {
                const float wrap = value_noise(q.t, sdw, s - Pm);
                const float k = smoothstep((s - (Pm - 60)) / 60);
                f += (wrap - f) * k;
            }
            const float flame = clamp01((f - 0.22f) / 0.6f);
            // Between 5.3 and 53.7 px, so the tallest flame still ends before the cut-off at 56.
            const float height = 44 * (0.12f + 1.1f * std::pow(flame, 1.5f));
            const float qv = clamp01(1 - sdw / height);
            const float I = std::pow(qv, 1.6f) * light * alpha;
            if (I <= 0.01f) continue;
            // Stops at 3, so seg + 1 stays inside the tables. An intensity of 0.4 gives segment 1,
            // from 0.3 to 0.55, and a blend of 0.4 between its two colours.
            size_t seg = 0;
            while (seg < 3 && I >= STOPS[seg + 1]) ++seg;
            const float u = clamp01((I - STOPS[seg]) / (STOPS[seg + 1] - STOPS[seg]));
            const Color col_c = mix(RAMP[seg], RAMP[seg + 1], u);
            // Below an intensity of 0.12 the opacity drops smoothly to zero, so the flame tips
            // dissolve instead of ending in dark red.
            const Color px = premultiplied(col_c, smoothstep(std::min(I / 0.12f, 1.0f)));
            uint8_t* out = &pixels[(row * width + col) * 4];
            out[0] = px.r, out[1] = px.g, out[2] = px.b, out[3] = px.a;
        }
    }
}

void fire_step_parallel(std::vector<uint8_t>& pixels, size_t rows_per_chunk, size_t width, const FireParams& params) {
    // Chunks consist of whole rows, as render_glow_band derives its row numbers from first_row and
    // the width.
    const size_t chunk_bytes = std::max<size_t>(rows_per_chunk, 1) * width * 4;
    // The threads are joined when this vector is destroyed at the end of the function. The image
    // is therefore complete on return, and the captured reference to params stays valid while they
    // run.
    std::vector<std::jthread> workers;
    for (size_t start = 0, index = 0; start < pixels.size(); start += chunk_bytes, ++index) {
        const size_t length = std::min(chunk_bytes, pixels.size() - start);
        // The chunks do not overlap, so the threads write without locks.
        std::span<uint8_t> chunk(pixels.data() + start, length);
        const size_t first_row = index * std::max<size_t>(rows_per_chunk, 1);
        try {
            workers.emplace_back([chunk, first_row, width, &params] { render_glow_band(chunk, first_row, width, params); });
        } catch (const std::system_error&) {
            // No thread to be had: this chunk is drawn here instead.
            render_glow_band(chunk, first_row, width, params);
        }
    }
}

GlowMeshes glow_meshes(const gui::Rect& composer, float radius, const GlowFrame& f) {
    GlowMeshes out;
    const Outline o = outline_for(composer, radius, f.e, f.active);
    const size_t n = o.p.size();
    // Without a usable outline, the meshes come back empty and the caller adds nothing.
    if (n < 3) return out;
    const float R = std::min({radius, composer.width() / 2, composer.height() / 2});
    const float Lf = f.dark ? 1.0f : 0.7f;
    // The inner glow, the core and the rings use this capped value as an opacity, while the two
    // outer bands use the brightness as given.
    const float bright1 = std::min(f.bright, 1.0f);

    std::vector<Color> colour(n);
    // In winter the outer glow reaches 30 % at the top edge, fully one radius down.
    const std::vector<float> damping = collect_glow_brightness(o.p, composer.min.y, R, f.winter);
    std::vector<float> flicker(n);
    for (size_t i = 0; i < n; ++i) {
        colour[i] = point_colour(f.style, i, n, f.t);
        float fl = 1;
        if (f.style == app::GlowStyle::Fire) {
            const float K = static_cast<float>(i) / static_cast<float>(n);
            // With y growing downward, -n.y is 1 where the outline faces up, so Fire's glow can be
            // almost twice as large along the top. Winter drops this boost.
            const float m = f.winter ? 1.1f : 1.1f + 0.9f * std::max(-o.n[i].y, 0.0f);
            fl = fire_wave(f.t, K) * m + 0.4f;
        }
        flicker[i] = damping[i] * fl;
    }
    const auto band = [&](kestrine::Mesh& mesh, const std::vector<Color>& cols, auto inner_off, auto outer_off,
                          float a_in, float a_out) {
        std::vector<Color> ci(n), co(n);
        std::vector<float> oi(n), oo(n);
        for (size_t i = 0; i < n; ++i) {
            // Reveal goes into the vertex alpha, so a strip keeps its full geometry and simply
            // turns transparent where the front has not arrived.
            ci[i] = premultiplied(cols[i], o.reveal[i] * a_in);
            co[i] = premultiplied(cols[i], o.reveal[i] * a_out);
            oi[i] = inner_off(i);
            oo[i] = outer_off(i);
        }
        add_band(mesh, o.p, o.n, ci, co, oi, oo);
    };
    const auto constant = [](float v) { return [v](size_t) { return v; }; };

    std::vector<Color> inner(n);
    for (size_t i = 0; i < n; ++i) inner[i] = glow_palette(f.style, f.dark, colour[i]);
    // Negative offsets point into the composer: this tint starts just inside the edge and fades
    // out toward the middle.
    band(out.glow, inner, constant(-0.5f), constant(f.dark ? -16.0f : -14.0f), (f.dark ? 0.55f : 0.6f) * bright1, 0);
    // The glow outside the edge is a wide faint band with a narrow stronger one on top, which
    // falls off more naturally than one gradient. The per-point flicker scales their width, not
    // their opacity.
    band(out.glow, colour, constant(0), [&](size_t i) { return 20 * flicker[i]; }, 0.32f * Lf * f.bright, 0);
    band(out.glow, colour, constant(0), [&](size_t i) { return 7 * flicker[i]; }, 0.6f * Lf * f.bright, 0);
    // A solid line on the edge itself. Rainbow goes without it because its tube covers this place.
    if (f.style != app::GlowStyle::Rainbow) band(out.glow, colour, constant(-1.6f), constant(1.6f), 0.95f, 0.95f);
    if (f.style == app::GlowStyle::Magical || f.style == app::GlowStyle::Radioactive) {
        const Color highlight = f.style == app::GlowStyle::Magical ? gui::rgb(0xe2, 0xc8, 0xff) : gui::rgb(0xe0, 0xff, 0xec);
        std::vector<Color> core(n);
        // At least 55 % of the way to the highlight, up to 90 % at full brightness, so the thin
        // core looks hotter than the line around it.
        for (size_t i = 0; i < n; ++i) core[i] = mix(colour[i], highlight, clamp01(bright1 * 0.35f + 0.55f));
        band(out.glow, core, constant(-0.6f), constant(0.6f), 1, 1);
    }

    if (f.style == app::GlowStyle::Radioactive) {
        // A whole number of waves that grows with the composer's size, about one per 140 px and at
        // least 4; 600 by 100 gives 10.
        const float waves = std::max(std::round(2 * (composer.width() + composer.height()) / 140), 4.0f);
        for (int k = 0; k < 5; ++k) {
            const float fk = static_cast<float>(k);
            const float base = 1.5f + 1.7f * fk;
            const Color ring = k % 2 == 0 ? gui::rgb(0x9a, 0xff, 0xc0) : gui::rgb(0x2c, 0xd8, 0x6c);
            const float weight = 0.55f - 0.06f * fk;
            std::vector<float> offset(n);
            for (size_t i = 0; i < n; ++i) {
                const float ph = static_cast<float>(i) / static_cast<float>(n) * 2 * PI * waves;
                const float g = std::sin(1.9f * fk + (0.09f * fk + 0.35f) * f.t + (0.17f * fk + 0.9f) * ph);
                const float l = std::sin(0.7f * fk + (0.3f * fk + 2.3f) * ph - (0.07f * fk + 0.6f) * f.t);
                // The sixth power turns the positive half of g into narrow spikes of up to 5.5 px,
                // while the plain sines add a gentle ripple. The lower limit of 0.5 keeps a ring
                // outside the edge before the winter damping scales it.
                offset[i] = std::max(5.5f * std::pow(std::max(g, 0.0f), 6.0f) + 2 * g + base + 0.8f * l, 0.5f) * damping[i];
            }
            for (const auto& [half, factor] : {std::pair{2.6f, 0.22f}, std::pair{0.55f, 1.0f}}) {
                std::vector<Color> cols(n);
                for (size_t i = 0; i < n; ++i) cols[i] = premultiplied(ring, o.reveal[i] * factor * weight * Lf * bright1);
                std::vector<float> in(n), outer(n);
                for (size_t i = 0; i < n; ++i) in[i] = offset[i] - half, outer[i] = offset[i] + half;
                add_band(out.rings, o.p, o.n, cols, cols, in, outer);
            }
        }
    }

    if (f.style == app::GlowStyle::Rainbow) {
        const auto n32 = static_cast<uint32_t>(n);
        for (size_t i = 0; i < n; ++i) {
            const Color c = colour[i];
            // Takes 15 % of the saturation out by moving each channel toward a grey: red 255
            // becomes 239.
            const auto grey = [](uint8_t ch, float g) { return channel(std::trunc((ch - g) * 0.85f + g)); };
            const Color D{grey(c.r, 154), grey(c.g, 160), grey(c.b, 170), 255};
            const auto lift = [](uint8_t ch) { return static_cast<float>(ch) + (255 - ch) * 0.25f; };
            for (int j = 0; j <= 10; ++j) {
                // Runs across the tube from -1 at the inner rim to 1 at the outer, in 11 steps;
                // scaled by 4.6 it gives a tube 9.2 px wide.
                const float s = 2.0f * static_cast<float>(j) / 10 - 1;
                // Shades the tube like a round body: full brightness in the middle, 30 % at the
                // rims.
                const float w = 0.3f + 0.7f * std::sqrt(std::max(1 - s * s, 0.0f));
                // The highlight sits where s is -n.y / 2. On the top edge that is the outer side
                // and on the bottom edge the inner one, so the light seems to come from above all
                // the way round.
                const float h1 = std::min(0.8f * std::exp(-std::pow((o.n[i].y * 0.5f + s) / 0.2f, 2.0f)), 1.0f);
                const float h2 = std::min(0.6f * std::exp(-std::pow(s / 0.35f, 2.0f)), 1.0f);
                const auto shade = [&](uint8_t d, float lc) {
                    float v = d * std::min(w, 1.0f);
                    v += (lc - v) * h1;
                    v += (255 - v) * h2;
                    return channel(v);
                };
                const Color body{shade(D.r, lift(D.r)), shade(D.g, lift(D.g)), shade(D.b, lift(D.b)), 255};
                out.tube.colored_vertex({o.p[i].x + o.n[i].x * 4.6f * s, o.p[i].y + o.n[i].y * 4.6f * s},
                                        premultiplied(body, o.reveal[i]));
            }
        }
        for (uint32_t i = 0; i < n32; ++i) {
            // Each outline point owns 11 consecutive vertices, so its first index is i * 11. This
            // works without a base offset because nothing else is added to the tube mesh.
            const uint32_t a = i * 11, b = ((i + 1) % n32) * 11;
            for (uint32_t j = 0; j < 10; ++j) {
                out.tube.add_triangle(a + j, b + j, a + j + 1);
                out.tube.add_triangle(b + j, b + j + 1, a + j + 1);
            }
        }
    }
    return out;
}

void max_effort_glow(app::App& app, gui::Ui& ui, const gui::Rect& composer, float radius) {
    // Done before the early return, so that the chip and the menu follow the configured style even
    // while no glow is drawn.
    set_current_glow_style(app.config.max_glow);
    gui::Context& ctx = ui.ctx();
    const double now = ui.input().time;
    // A preview from the slider wins over the stored level in both directions: it can show the
    // glow before "max" is chosen and hide it while "max" is still stored.
    const bool active = app.glow_preview ? *app.glow_preview : app.config.reasoning_effort == std::optional<std::string>("max");
    const float a = ctx.animate_bool_with_times(gui::Id::make("max_effort_glow"), active, 0.7f, 0.5f);
    if (a <= 0.001f) {
        // Forgotten only after the glow has faded out completely. Turning it on again in mid-fade
        // keeps the old activation time, and the flash does not start over.
        app.glow_activation.reset();
        return;
    }
    GlowFrame f;
    f.style = app.config.max_glow;
    f.t = static_cast<float>(now);
    // A cubic ease-out: the front moves fast at first, and at a = 0.5 it is already at 87.5 %.
    f.e = 1 - (1 - a) * (1 - a) * (1 - a);
    f.active = active;
    f.winter = app.config.seasonal && seasonal::winter_decorations_on();
    f.dark = ctx.dark_mode();
    float flash = 0;
    if (active) {
        if (!app.glow_activation) app.glow_activation = now;
        flash = glow_flash(now - *app.glow_activation);
    }
    f.bright = std::max(style_pulse(f.style, f.t), flash);

    const gui::Rect screen = ctx.screen_rect();
    gui::Painter painter = ctx.layer_painter(gui::LayerId{gui::Order::Background, gui::Id::make("max_effort_glow_layer")});
    // The 64 px margin leaves room for the flame band, which extends 56 px beyond the composer.
    painter.set_clip_rect(gui::intersect(composer.expand(64), screen));
    GlowMeshes meshes = glow_meshes(composer, radius, f);
    // The order sets what covers what: the rings lie lowest and the tube on top. The meshes are
    // moved out and not used again.
    for (kestrine::Mesh* mesh : {&meshes.rings, &meshes.glow, &meshes.tube}) {
        if (!mesh->is_empty()) painter.add(kestrine::Shape::mesh(std::move(*mesh)));
    }
    // The sparks below need the points, normals and reveal, which glow_meshes does not return;
    // equal inputs give the same outline.
    const Outline o = outline_for(composer, radius, f.e, f.active);
    if (o.p.size() < 3) return;

    if (f.style == app::GlowStyle::Fire) {
        FireParams q{composer, radius, composer.expand(56), f.t, f.e, f.active, f.winter, f.dark};
        const auto W = static_cast<size_t>(std::ceil(q.band.width()));
        const auto H = static_cast<size_t>(std::ceil(q.band.height()));
        // Limits the buffer to less than 64 MB at 4 bytes a pixel; larger composers go without the
        // flame image.
        if (W > 0 && H > 0 && W * H < 16'000'000) {
            std::vector<uint8_t> pixels(W * H * 4, 0);
            // hardware_concurrency may return 0 when the number is unknown; the clamp turns that
            // into one thread.
            const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
            // Rounds up, so that no rows are left over for a ninth chunk: 213 rows on 8 threads
            // give 27 rows a chunk and 24 in the last.
            fire_step_parallel(pixels, std::max<size_t>((H + threads - 1) / threads, 1), W, q);
            kestrine::PixelImage image;
            image.size = {W, H};
            image.source_size = {static_cast<float>(W), static_cast<float>(H)};
            image.pixels.resize(W * H);
            for (size_t i = 0; i < W * H; ++i)
                image.pixels[i] = {pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]};
            const gui::Id texture_id = gui::Id::make("max_fire");
            // The texture is created once and its handle kept in the UI's temporary data; later
            // frames replace its contents instead of making a new texture each time.
            auto handle = ctx.data().get_temp<kestrine::TextureHandle>(texture_id);
            if (!handle) {
                handle = ctx.load_texture("max_fire", std::move(image));
                ctx.data().insert_temp(texture_id, *handle);
            } else {
                ctx.set_texture(*handle, std::move(image));
            }
            painter.add(kestrine::Shape::textured_rect(handle->id(), q.band, gui::Rect{{0, 0}, {1, 1}}, Color::WHITE));
        }
    }

    if (f.style == app::GlowStyle::Magical || f.style == app::GlowStyle::Fire) {
        gui::Rect clip = composer.expand(60);
        // In winter the sparks' area starts one corner radius below the top edge, which leaves the
        // top free; otherwise it extends 60 px above the composer.
        clip.min.y = f.winter ? composer.min.y + std::min({radius, composer.width() / 2, composer.height() / 2})
                              : composer.min.y - 60;
        gui::Painter sparks = painter.with_clip_rect(gui::intersect(clip, screen));
        std::vector<size_t> spawn;
        for (size_t i = 0; i < o.p.size(); ++i) {
            if (o.p[i].y <= clip.min.y + 2) continue;
            // Fire's sparks start where the outline faces mainly sideways, so they rise along the
            // left and right ends.
            if (f.style == app::GlowStyle::Fire && std::abs(o.n[i].x) <= 0.6f) continue;
            spawn.push_back(i);
        }
        const bool magical = f.style == app::GlowStyle::Magical;
        const uint32_t count = magical ? 34 : 30;
        const float period = magical ? 2.6f : 1.6f;
        const float alpha_factor = f.dark ? 1.0f : 0.85f;
        float bx0 = o.p[0].x, bx1 = bx0, by0 = o.p[0].y, by1 = by0;
        for (const Point& p : o.p) bx0 = std::min(bx0, p.x), bx1 = std::max(bx1, p.x), by0 = std::min(by0, p.y), by1 = std::max(by1, p.y);
        for (uint32_t k = 0; k < count && !spawn.empty(); ++k) {
            // A fixed phase per particle staggers the births. With a phase of 0.25 and a period of
            // 2.6 s, at 5.2 s u is 2.25: cycle 2, a quarter through its life.
            const float u = phase_of(k) + f.t / period;
            const auto cycle = static_cast<uint32_t>(std::max(std::floor(u), 0.0f));
            const float life = u - std::trunc(u);
            // The cycle number enters the hash, so a particle keeps its starting point for one
            // life and gets a new one for the next. The modulo keeps the index in range.
            const size_t at = spawn[static_cast<size_t>(std::floor(pick_of(k, cycle) * static_cast<float>(spawn.size()))) % spawn.size()];
            const float rnd = size_of(cycle, k);
            // Zero at birth and at the end of life, which hides the jump to the next starting
            // point.
            const float alpha = std::sin(PI * life) * o.reveal[at] * alpha_factor;
            if (alpha <= 0.01f) continue;
            const Point P = o.p[at], N = o.n[at];
            Color colour;
            gui::Pos2 pos;
            float r;
            if (magical) {
                const float tw = std::sin(static_cast<float>(k) + 9 * f.t);
                colour = mix(point_colour(f.style, at, o.p.size(), f.t), Color::WHITE, std::min(0.3f * rnd + 0.45f, 1.0f));
                // Starts 3 px off the edge and moves 16 to 30 px along the normal; the position
                // also rises by up to 10 px.
                const float reach = (14 * rnd + 16) * life + 3;
                pos = {P.x + N.x * reach, P.y + N.y * reach - 10 * life};
                r = (1.3f * rnd + 1.1f) * (0.4f * tw + 0.6f);
            } else {
                const float l = clamp01(life);
                // Cools from the yellow to the dark red that point_colour uses for Fire.
                colour = {channel(255 - 43 * l), channel(207 - 172 * l), channel(72 - 64 * l), 255};
                const gui::Pos2 p0{P.x + N.x * (10 * life + 3), P.y + N.y * (10 * life + 3)};
                // Rises 34 to 60 px over its life while swaying 4 px to either side.
                pos = {p0.x + 4 * std::sin(static_cast<float>(k) + 7 * life), p0.y - (26 * rnd + 34) * life};
                r = 1 + 1.2f * (1 - life) * (rnd + 0.5f);
            }
            if (pos.y < clip.min.y) continue;
            // Leaves out sparks that have drifted over the composer, tested against the outline's
            // bounding box less 1 px.
            if (pos.x > bx0 + 1 && pos.x < bx1 - 1 && pos.y > by0 + 1 && pos.y < by1 - 1) continue;
            // Two wide faint discs below a small bright one imitate a blur.
            sparks.circle_filled(pos, 3.2f * r, premultiplied(colour, 0.16f * alpha));
            sparks.circle_filled(pos, 1.8f * r, premultiplied(colour, 0.3f * alpha));
            sparks.circle_filled(pos, r, premultiplied(mix(colour, Color::WHITE, 0.4f), 0.95f * alpha));
            if (magical && r > 1.6f) {
                const gui::Stroke line{0.8f, premultiplied(Color::WHITE, 0.55f * alpha)};
                sparks.line_segment({pos.x - 2.6f * r, pos.y}, {pos.x + 2.6f * r, pos.y}, line);
                sparks.line_segment({pos.x, pos.y - 2.6f * r}, {pos.x, pos.y + 2.6f * r}, line);
            }
        }
    }
    // At most 30 frames a second: the glow changes slowly enough, and each frame costs.
    ctx.request_repaint_after(1.0 / 30);
}

}  // namespace corvane::ui::effort
