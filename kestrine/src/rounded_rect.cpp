/*
 * Builds closed rectangle outlines by walking the corners clockwise and cutting each arc from a
 * precomputed unit circle. For a rounded rectangle, rounded_rect_outline calls push_corner_arc per
 * corner, which picks a table by radius and scales and shifts a quarter of it. Where neighbouring
 * arcs meet, the end point of the earlier one is dropped so that the outline has no doubled point.
 */
#include "kestrine/src/rounded_rect.hpp"

#include <cmath>
#include <numbers>

namespace kestrine::tessellator {

namespace {

std::vector<Vector> make_table(int segments) {
    std::vector<Vector> table;
    table.reserve(static_cast<size_t>(segments) + 1);
    for (int i = 0; i < segments; ++i) {
        double angle = 2 * std::numbers::pi * i / segments;
        // Rounding removes the noise at quarter turns: cos(pi / 2) comes out near 6e-17 and
        // becomes 0, so arc ends lie exactly level with their centre.
        table.push_back({static_cast<float>(std::round(std::cos(angle) * 1e6) / 1e6),
                         static_cast<float>(std::round(std::sin(angle) * 1e6) / 1e6)});
    }
    table.push_back(table.front());
    return table;
}

}  // namespace

std::span<const Vector> rounded_unit_circle(int segments) {
    // Built once, on the first call, and kept as statics, so the returned spans stay valid between
    // calls.
    static const std::array<std::vector<Vector>, 5> tables{make_table(8), make_table(16), make_table(32),
                                                           make_table(64), make_table(128)};
    switch (segments) {
        case 8: return tables[0];
        case 16: return tables[1];
        case 32: return tables[2];
        case 64: return tables[3];
        default: return tables[4];
    }
}

int corner_arc_segments(float radius) {
    if (radius <= 2) return 8;
    if (radius <= 5) return 16;
    if (radius < 18) return 32;
    if (radius < 50) return 64;
    return 128;
}

void push_corner_arc(std::vector<Point>& path, Point center, float radius, float quadrant) {
    if (radius <= 0) {
        path.push_back(center);
        return;
    }
    int segments = corner_arc_segments(radius);
    std::span<const Vector> table = rounded_unit_circle(segments);
    int quarter = segments / 4;
    int q = static_cast<int>(quadrant);
    // Both ends are included: radius 4 uses 16 segments, so quadrant 1 takes entries 4 to 8, five
    // points. Quadrant 3 ends at entry 16, the repeated first point.
    for (int i = q * quarter; i <= (q + 1) * quarter; ++i) {
        path.push_back(center + table[static_cast<size_t>(i)] * radius);
    }
}

void rounded_rect_outline(std::vector<Point>& path, const Rectangle& rect, std::array<float, 4> radii, float min_edge) {
    path.clear();
    auto [r_tl, r_tr, r_bl, r_br] = radii;
    const Point min = rect.min;
    const Point max = rect.max;
    if (r_tl == 0 && r_tr == 0 && r_bl == 0 && r_br == 0) {
        path.insert(path.end(), {min, {max.x, min.y}, max, {min.x, max.y}});
        return;
    }
    float width = max.x - min.x;
    float height = max.y - min.y;
    // Tolerance for "no straight edge left between two arcs". A sliver of an edge is left out
    // too: offset inwards by the fringe its ends cross, and the fill folds over itself there.
    // Between two sharp corners the edge is the rectangle's own and always kept.
    float eps = std::fmax(width, height) * 1.1920929e-7f;
    auto has_edge = [&](float r_a, float r_b, float side) {
        float tolerance = r_a > 0 || r_b > 0 ? std::fmax(eps, min_edge) : eps;
        return r_a + r_b + tolerance < side;
    };
    auto drop_last_unless = [&](bool edge_has_length) {
        // The next arc starts where this one ends, or nearly so. Width 10 with radii 5 and 5 fails
        // 10 + tolerance < 10, and the point goes.
        if (!path.empty() && !edge_has_length) path.pop_back();
    };
    push_corner_arc(path, {max.x - r_br, max.y - r_br}, r_br, 0);
    drop_last_unless(has_edge(r_bl, r_br, width));
    push_corner_arc(path, {min.x + r_bl, max.y - r_bl}, r_bl, 1);
    drop_last_unless(has_edge(r_tl, r_bl, height));
    push_corner_arc(path, {min.x + r_tl, min.y + r_tl}, r_tl, 2);
    drop_last_unless(has_edge(r_tr, r_tl, width));
    push_corner_arc(path, {max.x - r_tr, min.y + r_tr}, r_tr, 3);
    // This edge wraps round to the first point of the bottom-right arc.
    drop_last_unless(has_edge(r_br, r_tr, height));
}

}  // namespace kestrine::tessellator
