#pragma once
// Quadratic and cubic Bezier shapes, their bounds and their flattening into polylines.

#include <array>
#include <vector>

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"
#include "kestrine/src/path_stroke.hpp"

namespace kestrine {

// Steps of the parabola-integral method: points spaced evenly along an approximate
// integral of the curve's parabola, so the chord error stays within the tolerance.
struct ParabolaSteps {
    float count = 0;  // number of segments, already rounded up
    float start_integral = 0;
    float integral_step = 0;
    float start_inverse = 0;
    float inverse_scale = 0;
    bool degenerate = false;  // the quadratic is a single point

    static ParabolaSteps for_quadratic(Point p0, Point p1, Point p2, float tolerance);
    // Curve parameter of the i-th point.
    float t_at(float i) const;
    // count as a saturated unsigned integer.
    uint32_t segment_count() const;
};

struct QuadraticBezierShape {
    std::array<Point, 3> points;
    bool closed = false;
    Color fill;
    PathStroke stroke;

    Point sample(float t) const;
    // The curve's box without the stroke.
    Rectangle bounds() const;
    // P0, the inner points in increasing parameter, then P2 exactly; only P0 for a
    // curve that is a single point.
    std::vector<Point> flatten(float tolerance) const;
    // The same into a reused list (cleared first).
    void flatten_into(float tolerance, std::vector<Point>& out) const;
};

struct CubicBezierShape {
    std::array<Point, 4> points;
    bool closed = false;
    Color fill;
    PathStroke stroke;

    Point sample(float t) const;
    // Derivative divided by three.
    Vector derivative_third(float t) const;
    Rectangle bounds() const;
    // The cubic tracing this one over [t_from, t_to]; other fields copied.
    CubicBezierShape segment(float t_from, float t_to) const;
    // One point list, or two when a closed curve crosses its chord strictly inside
    // (epsilon, 1 - epsilon); the crossing point ends the first and starts the second.
    std::vector<std::vector<Point>> flatten_parts(float tolerance, float epsilon) const;
    // The same into two reused lists (cleared first); second stays empty unless split.
    void flatten_parts_into(float tolerance, float epsilon, std::vector<Point>& first,
                            std::vector<Point>& second) const;
};

using QuadraticBezier = QuadraticBezierShape;
using CubicBezier = CubicBezierShape;

}  // namespace kestrine
