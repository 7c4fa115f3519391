// [SECTION] OUTLINE BUILDERS
// [SECTION] FILL TRIANGULATORS
// [SECTION] CONVEX FILL
// [SECTION] STROKE AND FILL

#include "kestrine/src/outline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "kestrine/src/log.hpp"

namespace kestrine {

// [SECTION] OUTLINE BUILDERS

namespace {

void require_two_points(size_t n) {
    if (n < 2) programmer_error("A path needs at least two points, but got " + std::to_string(n));
}

// Duplicate points give zero-length edges: borrow the neighbouring edge's normal.
void patch_duplicate(Vector& na, Vector& nb, Vector direction_b) {
    // The patched nb becomes na for the next point, so repeats pass the last real normal along: in
    // A, B, B, C the first B gets AB's normal and the second joins it with BC's.
    if (na == Vector{}) {
        na = nb;
    } else if (direction_b == Vector{}) {
        nb = na;
    }
}

template <int Segments>
std::array<Vector, Segments + 1> circle_table() {
    std::array<Vector, Segments + 1> table{};
    for (int i = 0; i <= Segments; ++i) {
        // The modulo gives the closing entry angle 0 again, so it equals the first exactly,
        // without the rounding of sin(2 * pi): with 8 segments, entry 8 repeats entry 0.
        double angle = 2 * std::numbers::pi * (i % Segments) / Segments;
        table[static_cast<size_t>(i)] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    return table;
}

// The tables are built on the first call and live until exit, so returned spans stay valid. Radius
// 5 still gets 16 segments, while 18 already gets 64 and 50 gets 128.
std::span<const Vector> circle_for_radius(float radius) {
    static const auto c8 = circle_table<8>();
    static const auto c16 = circle_table<16>();
    static const auto c32 = circle_table<32>();
    static const auto c64 = circle_table<64>();
    static const auto c128 = circle_table<128>();
    if (radius <= 2) return c8;
    if (radius <= 5) return c16;
    if (radius < 18) return c32;
    if (radius < 50) return c64;
    return c128;
}

}  // namespace

// The normal is the left-hand side of a to b; coincident points give a zero normal.
void Outline::push_segment(Point a, Point b) {
    Vector normal = (b - a).normalized().rot90();
    m_points.reserve(m_points.size() + 2);
    m_points.push_back({a, normal});
    m_points.push_back({b, normal});
}

// Inner points get a miter normal, scaled so that moving along it by d shifts both adjoining edges
// by d. Sharp corners emit two outline points, so the result can outnumber the input.
void Outline::push_polyline(std::span<const Point> points) {
    size_t n = points.size();
    require_two_points(n);
    if (n == 2) {
        push_segment(points[0], points[1]);
        return;
    }
    m_points.reserve(m_points.size() + n);
    Vector na = (points[1] - points[0]).normalized().rot90();
    m_points.push_back({points[0], na});
    for (size_t i = 1; i + 1 < n; ++i) {
        Vector direction_b = (points[i + 1] - points[i]).normalized();
        Vector nb = direction_b.rot90();
        patch_duplicate(na, nb, direction_b);
        Vector m = (na + nb) / 2;
        // The squared cosine of half the turn: 1 straight on, 0.5 at a right angle, 0 on a full
        // reversal. Normals (0, -1) and (1, 0) give m (0.5, -0.5) and a miter of (1, -1).
        float m_sq = m.length_squared();
        if (m_sq < 0.5f) {
            // Sharper than a right angle: a plain miter would reach too far, so cut the corner.
            Vector c = m.normalized();
            // Each half joins one edge's normal to the bisector c, which keeps the new normals
            // short. On a full reversal c stays zero, so ca is na / 2 and its normal 2 * na,
            // dividing by 0.25 and not by zero.
            Vector ca = (na + c) / 2;
            Vector cb = (nb + c) / 2;
            m_points.push_back({points[i], ca / ca.length_squared()});
            m_points.push_back({points[i], cb / cb.length_squared()});
        } else {
            m_points.push_back({points[i], m / m_sq});
        }
        na = nb;
    }
    m_points.push_back({points[n - 1], (points[n - 1] - points[n - 2]).normalized().rot90()});
}

// Includes the edge from the last point back to the first, and emits one outline point per input
// point even at sharp corners.
void Outline::push_loop(std::span<const Point> points) {
    size_t n = points.size();
    require_two_points(n);
    m_points.reserve(m_points.size() + n);
    Vector na = (points[0] - points[n - 1]).normalized().rot90();
    for (size_t i = 0; i < n; ++i) {
        size_t next = i + 1 == n ? 0 : i + 1;
        Vector direction_b = (points[next] - points[i]).normalized();
        Vector nb = direction_b.rot90();
        patch_duplicate(na, nb, direction_b);
        Vector m = (na + nb) / 2;
        m_points.push_back({points[i], m / m.length_squared()});
        na = nb;
    }
}

void Outline::push_circle(Point center, float radius) {
    std::span<const Vector> unit = circle_for_radius(radius);
    m_points.reserve(m_points.size() + unit.size());
    // The unit vector doubles as the outward normal. The table repeats its first entry at the end,
    // so a radius of 2 gives 9 points.
    for (Vector u : unit) m_points.push_back({center + u * radius, u});
}

// Shoelace sum, twice the enclosed area. It is positive for clockwise on screen, where the
// left-hand normals point outward: (0, 0), (1, 0), (1, 1), (0, 1) gives 2.
double Outline::signed_area() const {
    if (m_points.empty()) return 0;
    double area = 0;
    Point previous = m_points.back().pos;
    for (const OutlinePoint& p : m_points) {
        area += static_cast<double>(previous.x * p.pos.y - p.pos.x * previous.y);
        previous = p.pos;
    }
    return area;
}

// Normals lie to the left of travel, so reversing the order must flip them too.
void Outline::reverse_winding() {
    std::reverse(m_points.begin(), m_points.end());
    for (OutlinePoint& p : m_points) p.normal = -p.normal;
}

void Outline::offset(float distance) {
    for (OutlinePoint& p : m_points) p.pos += p.normal * distance;
}

}  // namespace kestrine

namespace kestrine::tessellator {

// [SECTION] FILL TRIANGULATORS

void fan_triangulator(Mesh& mesh, uint32_t first, uint32_t stride, uint32_t n) {
    if (n < 3) return;
    // Vertices sit stride apart: first 10, stride 2 and n 5 give (10, 12, 14), (10, 14, 16), (10,
    // 16, 18), so n - 2 triangles.
    for (uint32_t k = 0; k + 2 < n; ++k) {
        mesh.add_triangle(first, first + stride * (k + 1), first + stride * (k + 2));
    }
}

FillTriangulator fan() {
    // Static, so the function object outlives the call that wraps it.
    static auto function = [](Mesh& mesh, uint32_t first, uint32_t stride, uint32_t n) {
        fan_triangulator(mesh, first, stride, n);
    };
    return FillTriangulator(function);
}

// Fills a strip whose long edges are the two halves of the outline, then dims it where it is
// thinner than the fringe. It edits colours already in the mesh, so callers must push the vertices
// first.
void band_triangulator::operator()(Mesh& mesh, uint32_t first, uint32_t stride, uint32_t n) const {
    auto a = [&](uint32_t k) { return first + stride * k; };
    auto b = [&](uint32_t k) { return first + stride * (n - 1 - k); };
    // One quad per pair of neighbouring samples; point k pairs with point n - 1 - k,
    // which also holds after the outline was reversed to fix its winding.
    for (uint32_t k = 0; k + 1 < n / 2; ++k) {
        mesh.add_triangle(a(k), a(k + 1), b(k + 1));
        mesh.add_triangle(a(k), b(k + 1), b(k));
    }
    if (feathering <= 0) return;
    for (uint32_t k = 0; k < run.size(); ++k) {
        float thickness = run[k].max - run[k].min;
        // The factor stands in for missing coverage: 0.25 thick under a fringe of 1 keeps a
        // quarter of the colour on both edges.
        if (feathering > thickness) {
            float factor = thickness / feathering;
            for (uint32_t index : {a(k), b(k)}) {
                if (index >= mesh.vertices.size()) {
                    programmer_error("band fill vertex " + std::to_string(index) + " is outside the mesh");
                }
                Color& c = mesh.vertices[index].color;
                c = c.scaled(factor);
            }
        }
    }
}

// [SECTION] CONVEX FILL

void fill_convex_outline(Outline& outline, Color fill, float feathering, FillTriangulator triangulator,
                         Mesh& mesh) {
    auto n = static_cast<uint32_t>(outline.size());
    if (fill.is_transparent() || n < 3) return;
    uint32_t base = mesh.vertex_count();
    if (feathering > 0) {
        // The fringe needs outward normals; with the other winding the transparent rim would fall
        // inside the shape.
        if (outline.signed_area() < 0) outline.reverse_winding();
        mesh.reserve_indices(9 * size_t{n});
        mesh.reserve_vertices(2 * size_t{n});
        float half = feathering / 2;
        const auto& points = outline.points();
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t previous = i == 0 ? n - 1 : i - 1;
            const OutlinePoint& p = points[i];
            // Even offsets from base hold the filled inner rim, odd ones the transparent outer
            // rim. The fade is centred on the outline, half a fringe to each side.
            mesh.colored_vertex(p.pos - p.normal * half, fill);
            mesh.colored_vertex(p.pos + p.normal * half, Color::TRANSPARENT);
            mesh.add_triangle(base + 2 * i, base + 2 * previous, base + 2 * previous + 1);
            mesh.add_triangle(base + 2 * previous + 1, base + 2 * i + 1, base + 2 * i);
        }
        triangulator(mesh, base, 2, n);
    } else {
        mesh.reserve_indices(3 * size_t{n});
        mesh.reserve_vertices(n);
        for (const OutlinePoint& p : outline.points()) mesh.colored_vertex(p.pos, fill);
        triangulator(mesh, base, 1, n);
    }
}

// [SECTION] STROKE AND FILL

namespace {

// The stroke colour at a position: solid, or from the UV function over the stroke's box.
class StrokeColor {
public:
    StrokeColor(const ColorMode& mode, const Outline& outline, float half_width, float feathering) {
        if (auto* solid = std::get_if<ColorMode::Solid>(&mode.mode)) {
            m_solid = solid->color;
            return;
        }
        // A plain pointer, so the function held by mode must outlive this object.
        m_function = std::get<ColorMode::UV>(mode.mode).function.get();
        for (const OutlinePoint& p : outline.points()) m_box.extend_with(p.pos);
        m_box = m_box.expand(half_width + feathering);
    }

    Color at(Point pos) const {
        if (!m_function) return m_solid;
        return (*m_function)(m_box, pos);
    }

private:
    Color m_solid;
    const ColorMode::UvFunction* m_function = nullptr;
    Rectangle m_box = Rectangle::nothing();
};

void add_quad_strip_triangles(Mesh& mesh, uint32_t a, uint32_t b) {
    mesh.add_triangle(a, a + 1, b);
    mesh.add_triangle(a + 1, b, b + 1);
    mesh.add_triangle(a + 1, a + 2, b + 1);
    mesh.add_triangle(a + 2, b + 1, b + 2);
}

void add_thick_strip_triangles(Mesh& mesh, uint32_t a, uint32_t b) {
    add_quad_strip_triangles(mesh, a, b);
    mesh.add_triangle(a + 2, a + 3, b + 2);
    mesh.add_triangle(a + 3, b + 2, b + 3);
}

// Strokes not wider than the fringe fade instead of getting thinner than a pixel.
void paint_thin_stroke(Outline& outline, bool closed, float width, const StrokeColor& color, Color fill,
                       float feathering, FillTriangulator triangulator, Mesh& mesh) {
    auto n = static_cast<uint32_t>(outline.size());
    uint32_t base = mesh.vertex_count();
    bool filled = !fill.is_transparent();
    // Puts the inner rim where paint_thick_stroke has it, (width + feathering) / 2 inside the
    // line: with width 0.5 and feathering 1 the points move out 0.25 and the rim lies at 0.25 - 1
    // = -0.75.
    if (filled && feathering > width) outline.offset((feathering - width) / 2);
    mesh.reserve_indices(12 * size_t{n} + 6);
    mesh.reserve_vertices(3 * size_t{n});
    // Without a fill the profile is a tent 2 * feathering wide and width / feathering high, so its
    // total ink equals that of a line of the given width.
    float opacity = width / feathering;
    const auto& points = outline.points();
    // Open ends fade over one fringe like thick ones. A hard end on a pixel centre (where
    // snapped segments end) would leave that pixel to the rasteriser's fill rule: GL keeps
    // one end and drops the other.
    const bool feather_ends = !closed && !filled && n >= 2;
    for (uint32_t i = 0; i < n; ++i) {
        const OutlinePoint& p = points[i];
        Vector back{0, 0};
        // A normal turned once more points against the direction of travel, here out past the
        // start: direction (1, 0) has normal (0, -1), which turns to (-1, 0).
        if (feather_ends && i == 0) back = p.normal.rot90() * feathering;
        if (feather_ends && i + 1 == n) back = -p.normal.rot90() * feathering;
        mesh.colored_vertex(p.pos + p.normal * feathering + back, Color::TRANSPARENT);
        mesh.colored_vertex(p.pos, color.at(p.pos).scaled(opacity));
        Point inner = p.pos - p.normal * feathering + back;
        mesh.colored_vertex(inner, fill);
        if (i > 0) {
            add_quad_strip_triangles(mesh, base + 3 * (i - 1), base + 3 * i);
        } else if (closed) {
            add_quad_strip_triangles(mesh, base + 3 * (n - 1), base);
        }
    }
    if (feather_ends) {
        const uint32_t last = base + 3 * (n - 1);
        mesh.add_triangle(base, base + 1, base + 2);
        mesh.add_triangle(last, last + 1, last + 2);
    }
    if (filled) {
        // paint_outline returns for fewer than 2 points, so the unsigned subtraction cannot wrap.
        mesh.reserve_indices(3 * size_t{n} - 6);
        triangulator(mesh, base + 2, 3, n);
    }
}

void paint_thick_stroke(Outline& outline, bool closed, float width, const StrokeColor& color, Color fill,
                        float feathering, FillTriangulator triangulator, Mesh& mesh) {
    auto n = static_cast<uint32_t>(outline.size());
    uint32_t base = mesh.vertex_count();
    // The colour is full up to inner and gone at outer: width 3 with feathering 1 gives 1 and 2,
    // so the half-faded point lies at 1.5, the nominal edge.
    float inner = (width - feathering) / 2;
    float outer = (width + feathering) / 2;
    const auto& points = outline.points();
    auto push_vertices = [&](const OutlinePoint& p, Vector back, Color innermost) {
        Point v0 = p.pos + p.normal * outer + back;
        Point v1 = p.pos + p.normal * inner;
        Point v2 = p.pos - p.normal * inner;
        Point v3 = p.pos - p.normal * outer + back;
        mesh.colored_vertex(v0, Color::TRANSPARENT);
        mesh.colored_vertex(v1, color.at(v1));
        mesh.colored_vertex(v2, color.at(v2));
        mesh.colored_vertex(v3, innermost);
    };

    if (closed) {
        mesh.reserve_indices(18 * size_t{n});
        mesh.reserve_vertices(4 * size_t{n});
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t previous = i == 0 ? n - 1 : i - 1;
            push_vertices(points[i], {}, fill);
            add_thick_strip_triangles(mesh, base + 4 * previous, base + 4 * i);
        }
        if (!fill.is_transparent()) {
            mesh.reserve_indices(3 * size_t{n} - 6);
            // The fourth vertex of each point already has the fill colour, so the interior starts
            // at base + 3 with stride 4 and shares the stroke's inner rim.
            triangulator(mesh, base + 3, 4, n);
        }
        return;
    }

    // Open ends are feathered by pushing their outer vertices one fringe back along the line.
    mesh.reserve_indices(18 * size_t{n} + 12);
    mesh.reserve_vertices(4 * size_t{n});
    {
        const OutlinePoint& p = points[0];
        Vector back = p.normal.rot90() * feathering;
        push_vertices(p, back, Color::TRANSPARENT);
        mesh.add_triangle(base, base + 1, base + 2);
        mesh.add_triangle(base, base + 2, base + 3);
    }
    for (uint32_t i = 1; i + 1 < n; ++i) {
        push_vertices(points[i], {}, Color::TRANSPARENT);
        add_thick_strip_triangles(mesh, base + 4 * (i - 1), base + 4 * i);
    }
    {
        const OutlinePoint& p = points[n - 1];
        Vector back = -p.normal.rot90() * feathering;
        push_vertices(p, back, Color::TRANSPARENT);
        uint32_t b = base + 4 * (n - 1);
        // Needs at least two points, which paint_outline ensures; with exactly two, this joins the
        // end directly to the start.
        add_thick_strip_triangles(mesh, base + 4 * (n - 2), b);
        mesh.add_triangle(b, b + 1, b + 2);
        mesh.add_triangle(b, b + 2, b + 3);
    }
}

void paint_unfeathered_stroke(Outline& outline, bool closed, float width, const StrokeColor& color, Color fill,
                              float feathering, FillTriangulator triangulator, Mesh& mesh) {
    auto n = static_cast<uint32_t>(outline.size());
    uint32_t base = mesh.vertex_count();
    mesh.reserve_indices(6 * size_t{n});
    mesh.reserve_vertices(2 * size_t{n});
    uint32_t segments = closed ? n : n - 1;
    uint32_t wrap = 2 * n;
    for (uint32_t i = 0; i < segments; ++i) {
        // The modulo closes the loop: with n 4, segment 3 uses vertices 6, 7, 0 and 1. An open
        // line stops one segment earlier and never wraps.
        mesh.add_triangle(base + (2 * i) % wrap, base + (2 * i + 1) % wrap, base + (2 * i + 2) % wrap);
        mesh.add_triangle(base + (2 * i + 2) % wrap, base + (2 * i + 1) % wrap, base + (2 * i + 3) % wrap);
    }
    bool faded = width < 0 && feathering >= width;
    float reach = faded ? feathering / 2 : width / 2;
    for (const OutlinePoint& p : outline.points()) {
        Point a = p.pos + p.normal * reach;
        Point b = p.pos - p.normal * reach;
        Color ca = color.at(a);
        Color cb = color.at(b);
        if (faded) {
            ca = ca.scaled(width / feathering);
            cb = cb.scaled(width / feathering);
        }
        mesh.colored_vertex(a, ca);
        mesh.colored_vertex(b, cb);
    }
    if (!fill.is_transparent()) {
        // The stroke's vertices are already in the mesh, so the outline can now move to the
        // stroke's inner edge for the fill.
        outline.offset(-width / 2);
        fill_convex_outline(outline, fill, feathering, triangulator, mesh);
    }
}

}  // namespace

// The order of steps matters: a filled outline's winding is fixed first so that negative offsets
// move inward, then the points move to the stroke's centre line, and the colour box is measured
// after that. The caller's outline is changed along the way.
void paint_outline(Outline& outline, bool closed, const PathStroke& stroke, Color fill, float feathering,
                   FillTriangulator triangulator, Mesh& mesh) {
    if (outline.size() < 2) return;
    const float w = stroke.width;
    if (w == 0) {
        fill_convex_outline(outline, fill, feathering, triangulator, mesh);
        return;
    }
    if (!fill.is_transparent() && outline.signed_area() < 0) outline.reverse_winding();

    if (stroke.color.is_transparent()) {
        // Nothing to stroke: the fill ends where the stroke would begin.
        if (stroke.kind == StrokeKind::Inside) outline.offset(-w);
        // For w 4 the fill edge moves in by 4 for Inside, by 2 for Middle and not at all for
        // Outside.
        if (stroke.kind == StrokeKind::Middle) outline.offset(-w / 2);
        fill_convex_outline(outline, fill, feathering, triangulator, mesh);
        return;
    }

    // Put the points on the stroke's centre line.
    if (stroke.kind == StrokeKind::Inside) outline.offset(-w / 2);
    // With w 4 the stroke then covers -4 to 0 for Inside, -2 to 2 for Middle and 0 to 4 for
    // Outside, measured along the normals.
    if (stroke.kind == StrokeKind::Outside) outline.offset(w / 2);

    StrokeColor color(stroke.color, outline, w / 2, feathering);
    // With feathering 1, a width of 0.9 still fades, while a width of 1 gets the four-vertex
    // profile.
    if (feathering > 0 && w <= 0.9f * feathering) {
        paint_thin_stroke(outline, closed, w, color, fill, feathering, triangulator, mesh);
    } else if (feathering > 0) {
        paint_thick_stroke(outline, closed, w, color, fill, feathering, triangulator, mesh);
    } else {
        paint_unfeathered_stroke(outline, closed, w, color, fill, feathering, triangulator, mesh);
    }
}

}  // namespace kestrine::tessellator
