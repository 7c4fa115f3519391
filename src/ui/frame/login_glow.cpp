/*
 * Builds the meshes of an animated outline from one closed ring of points. glow_outline samples
 * the card's edge, gives each point a normal and a colour that varies with time, then hands the
 * same ring to add_band with different offsets and alphas. Each band becomes a strip of triangles
 * between two offset copies of the ring. Nothing is kept between calls, so the movement comes from
 * the time passed in.
 */
#include "src/ui/frame/login_glow.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace corvane::ui::login {

namespace {

using kestrine::Color;
using kestrine::Point;
using kestrine::Vector;

constexpr float PI = std::numbers::pi_v<float>;

struct Band {
    float inner;
    float outer;
    float inner_alpha;
    float outer_alpha;
};

uint8_t channel(float value) { return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f)); }

// Alpha is truncated to 0..255 and the channels are rounded: red 210 at factor 0.5 gives alpha 127
// and (210 * 127 + 127) / 255 = 105. The colour's own alpha is ignored.
Color premultiplied(Color c, float alpha_factor) {
    auto a = static_cast<uint8_t>(std::clamp(alpha_factor, 0.0f, 1.0f) * 255.0f);
    auto mul = [a](uint8_t v) { return static_cast<uint8_t>((static_cast<unsigned>(v) * a + 127) / 255); };
    return {mul(c.r), mul(c.g), mul(c.b), a};
}

void add_band(kestrine::Mesh& mesh, const std::vector<Point>& points, const std::vector<Vector>& normals,
              const std::vector<Color>& colours, const Band& band) {
    const auto n = static_cast<uint32_t>(points.size());
    if (n == 0) return;
    // Taken before the new vertices go in, because several bands share one mesh and indices count
    // from its start.
    const uint32_t base = mesh.vertex_count();
    mesh.reserve_vertices(2 * n);
    mesh.reserve_indices(6 * n);
    for (uint32_t i = 0; i < n; ++i) {
        mesh.colored_vertex(points[i] + normals[i] * band.inner, premultiplied(colours[i], band.inner_alpha));
        mesh.colored_vertex(points[i] + normals[i] * band.outer, premultiplied(colours[i], band.outer_alpha));
    }
    for (uint32_t i = 0; i < n; ++i) {
        // The last point joins back to the first, which closes the ring.
        uint32_t j = (i + 1) % n;
        uint32_t in_i = base + 2 * i, out_i = in_i + 1;
        uint32_t in_j = base + 2 * j, out_j = in_j + 1;
        mesh.add_triangle(in_i, out_i, in_j);
        mesh.add_triangle(out_i, out_j, in_j);
    }
}

}  // namespace

std::vector<Point> glow_outline_points(const kestrine::Rectangle& rect, float r) {
    const float l = rect.min.x, t = rect.min.y, rt = rect.max.x, b = rect.max.y;
    struct Corner {
        Point centre;
        float start;
    };
    const Corner corners[4] = {
        {{l + r, t + r}, PI},
        {{rt - r, t + r}, -PI / 2},
        {{rt - r, b - r}, 0},
        {{l + r, b - r}, PI / 2},
    };
    std::vector<Point> raw;
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k <= 8; ++k) {
            float a = corners[c].start + static_cast<float>(k) * PI / 16;
            raw.push_back({corners[c].centre.x + r * std::cos(a), corners[c].centre.y + r * std::sin(a)});
        }
        // The straight edge to the next corner, without its ends.
        const Corner& next = corners[(c + 1) % 4];
        Point from = raw.back();
        Point to{next.centre.x + r * std::cos(next.start), next.centre.y + r * std::sin(next.start)};
        float length = (to - from).length();
        // An edge of length 10 gives m = 3 and two inner points; one of length 0 gives m = 1 and
        // none.
        int m = std::max(static_cast<int>(std::ceil(length / 4.0f)), 1);
        for (int j = 1; j < m; ++j) {
            float f = static_cast<float>(j) / static_cast<float>(m);
            raw.push_back(from + (to - from) * f);
        }
    }
    std::vector<Point> kept;
    kept.reserve(raw.size());
    for (const Point& p : raw) {
        // Measured from the last kept point, so with radius 0 the nine equal points of a corner
        // become one.
        if (!kept.empty() && (p - kept.back()).length() < 0.5f) continue;
        kept.push_back(p);
    }
    return kept;
}

GlowOutline glow_outline(const kestrine::Rectangle& card, bool dark, float radius, float time) {
    const std::vector<Point> points = glow_outline_points(card, radius);
    const size_t n = points.size();

    std::vector<Vector> normals(n);
    std::vector<Color> colours(n);
    for (size_t i = 0; i < n; ++i) {
        // The tangent runs from the previous neighbour to the next; adding n before subtracting 1
        // keeps the unsigned index from wrapping at i = 0.
        Vector d = points[(i + 1) % n] - points[(i + n - 1) % n];
        float len = d.length();
        Vector normal = d.rot90();
        normals[i] = len != 0 ? normal / len : normal;
        // 4 * PI puts two whole waves around the ring, so the colours meet without a seam where it
        // closes.
        float w = 0.5f + 0.5f * std::sin(-0.7f * time + 4 * PI * static_cast<float>(i) / static_cast<float>(n));
        colours[i] = {channel(210 + 30 * w), channel(92 + 62 * w), channel(30 + 30 * w), 255};
    }

    const float pulse = 0.75f + 0.25f * std::sin(1.5f * time);
    const float strength = dark ? 1.0f : 0.8f;
    const float pb = pulse * strength;

    GlowOutline out;
    // Neighbouring bands share the alpha at 14 and 44, so the fade has no visible step.
    for (const Band& band : {Band{0, 14, 0.3f * pb, 0.12f * pb}, Band{14, 44, 0.12f * pb, 0.04f * pb},
                             Band{44, 90, 0.04f * pb, 0}}) {
        add_band(out.glow, points, normals, colours, band);
    }
    // Uses strength without the pulse, which keeps the rim steady.
    for (const Band& band : {Band{-1.2f, 0, 0, 0.85f * strength}, Band{0, 1.6f, 0.85f * strength, 0}}) {
        add_band(out.rim, points, normals, colours, band);
    }
    return out;
}

}  // namespace corvane::ui::login
