#pragma once
// Outlines with miter normals, and their anti-aliased fill and stroke: the one routine
// that every outline-based shape (and the lines of laid-out text) is painted with.
//
// Anti-aliasing is geometry: every edge gets a fringe about one physical pixel wide in
// which the colour fades to transparent. Every vertex made here samples the white texel.

#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "kestrine/src/band.hpp"
#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"
#include "kestrine/src/mesh.hpp"
#include "kestrine/src/path_stroke.hpp"

namespace kestrine {

// The tessellator's settings; the toolkit stores them under these field names, in order.
struct TessellationOptions {
    bool feathering = true;                     // anti-alias by feathering at all
    float feathering_size_in_pixels = 1.0f;     // fringe width in physical pixels
    bool coarse_tessellation_culling = true;    // skip shapes whose box misses the clip
    bool prerasterized_discs = true;            // small filled circles from atlas discs
    bool round_text_to_pixels = true;
    bool round_line_segments_to_pixels = true;
    bool round_rects_to_pixels = true;
    bool debug_paint_clip_rects = false;
    bool debug_paint_text_rects = false;
    bool debug_ignore_clip_rects = false;
    float bezier_tolerance = 0.1f;              // points between a curve and its polyline
    float epsilon = 1.0e-5f;                    // handed to the cubic flattening
    bool parallel_tessellation = true;          // carried only; tessellation runs on the caller
    bool validate_meshes = false;               // check mesh shapes before use

    friend bool operator==(const TessellationOptions&, const TessellationOptions&) = default;
};

// The normal is scaled so that moving by normal * d keeps both adjacent edges at
// distance d (a miter); it has length 1 at open ends and on straight stretches.
struct OutlinePoint {
    Point pos;
    Vector normal;
};

// Every builder makes the normal of an edge travelling in direction d equal to
// (d.y, -d.x): outward for an outline wound clockwise on screen.
class Outline {
public:
    void clear() { m_points.clear(); }
    size_t size() const { return m_points.size(); }
    std::vector<OutlinePoint>& points() { return m_points; }
    const std::vector<OutlinePoint>& points() const { return m_points; }

    void push_segment(Point a, Point b);
    // Open polyline of at least two points; a corner sharper than a right angle is cut
    // and gets two points.
    void push_polyline(std::span<const Point> points);
    // Closed polygon of at least two points; exactly one outline point per point.
    void push_loop(std::span<const Point> points);
    // Closed circle of 9 to 129 points, the last repeating the first.
    void push_circle(Point center, float radius);

    // Sum over consecutive pairs (f32 terms, f64 sum); negative means counter-clockwise on screen.
    double signed_area() const;
    // Reverses the point order and negates every normal.
    void reverse_winding();
    // Moves every point along its normal by `distance`.
    void offset(float distance);

private:
    std::vector<OutlinePoint> m_points;
};

// Adds the triangles of a fill whose vertices exist: the fill vertex of outline point k
// is first + stride * k. A non-owning reference to a callable, used while painting only.
class FillTriangulator {
public:
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, FillTriangulator>)
    FillTriangulator(F& f)
        : m_object(&f), m_call([](void* o, Mesh& m, uint32_t first, uint32_t stride, uint32_t n) {
              (*static_cast<F*>(o))(m, first, stride, n);
          }) {}

    void operator()(Mesh& mesh, uint32_t first, uint32_t stride, uint32_t n) const {
        m_call(m_object, mesh, first, stride, n);
    }

private:
    void* m_object;
    void (*m_call)(void*, Mesh&, uint32_t, uint32_t, uint32_t);
};

}  // namespace kestrine

namespace kestrine::tessellator {

// A triangle fan from the first fill vertex: right for convex outlines.
void fan_triangulator(Mesh& mesh, uint32_t first, uint32_t stride, uint32_t n);

// The fan as a FillTriangulator.
FillTriangulator fan();

// Stitches the two edges of a band run as a strip of quads and fades the fill where a
// sample is thinner than the fringe.
struct band_triangulator {
    std::span<const BandSample> run;
    float feathering = 0;
    void operator()(Mesh& mesh, uint32_t first, uint32_t stride, uint32_t n) const;
};

// Fills the outline as a convex polygon with a feathered edge (may reorder the outline).
void fill_convex_outline(Outline& outline, Color fill, float feathering, FillTriangulator triangulator,
                         Mesh& mesh);

// Strokes the outline and fills it when the fill is not transparent; open outlines are
// never filled. May reorder and move the outline's points.
void paint_outline(Outline& outline, bool closed, const PathStroke& stroke, Color fill, float feathering,
                   FillTriangulator triangulator, Mesh& mesh);

}  // namespace kestrine::tessellator
