/*
 * Evaluates, bounds and flattens quadratic and cubic Bezier curves. Flattening rests on
 * ParabolaSteps, which decides how many segments a quadratic needs and where they end; a cubic is
 * first cut into pieces, each replaced by a quadratic that goes through the same steps. Bounds
 * start from the end points and widen by the interior extremes of each axis. Points are produced
 * in increasing parameter order, which the splitting of closed cubics depends on.
 */
#include "kestrine/src/bezier.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace kestrine {

namespace {

// Constants of the approximate parabola integral, as single-precision bit patterns
// so that the results do not depend on how a decimal literal rounds.
const float ONE_MINUS_D = std::bit_cast<float>(0x3EA8F5C2u);  // 1 - 0.67
const float D_POW4 = std::bit_cast<float>(0x3E4E58F6u);       // 0.67^4
const float B_SQUARED = std::bit_cast<float>(0x3E1BC019u);    // 0.39^2
const float ONE_MINUS_B = std::bit_cast<float>(0x3F1C28F6u);  // 1 - 0.39
const float ONE_SIXTH = 0.16666667f;

// Odd in x, close to x near zero and to sqrt(2x) for large x. The next function approximately
// undoes it: near x for small values, near x * x / 2 for large ones.
float approx_parabola_integral(float x) {
    return x / (ONE_MINUS_D + std::sqrt(std::sqrt(0.25f * x * x + D_POW4)));
}

float approx_parabola_inverse_integral(float x) {
    return x * (ONE_MINUS_B + std::sqrt(0.25f * x * x + B_SQUARED));
}

Point quadratic_at(Point p0, Point p1, Point p2, float t) {
    float mt = 1 - t;
    float a = mt * mt;
    float b = 2 * t * mt;
    float c = t * t;
    return {a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y};
}

// Widens [lo, hi] by the quadratic's extreme value on one axis.
void widen_quadratic_axis(float p0, float p1, float p2, float& lo, float& hi) {
    float a = p2 - 2 * p1 + p0;
    // The axis is linear in t, so its extremes are the end points, which the box already holds.
    if (a == 0) return;
    // Root of the derivative. For 0, 2, 0: a = -4, t = 0.5 and the value is 1, so the box reaches
    // 1 and not the control value 2.
    float t = (p0 - p1) / a;
    if (t > 0 && t < 1) {
        float mt = 1 - t;
        float v = mt * mt * p0 + 2 * t * mt * p1 + t * t * p2;
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
    }
}

float cubic_axis(float p0, float p1, float p2, float p3, float t) {
    float mt = 1 - t;
    return mt * mt * mt * p0 + 3 * t * mt * mt * p1 + 3 * t * t * mt * p2 + t * t * t * p3;
}

// Finds where the derivative a*t^2 + b*t + c is zero and widens by the curve there. If a and b are
// both zero the axis is linear and the end points suffice.
void widen_cubic_axis(float p0, float p1, float p2, float p3, float& lo, float& hi) {
    float a = 3 * (-p0 + 3 * p1 - 3 * p2 + p3);
    float b = 6 * (p0 - 2 * p1 + p2);
    float c = 3 * (p1 - p0);
    auto widen = [&](float t) {
        if (t >= 0 && t <= 1) {
            float v = cubic_axis(p0, p1, p2, p3, t);
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
    };
    if (a != 0) {
        float discriminant = b * b - 4 * a * c;
        // No real root: this axis runs in one direction, so its end points are its extremes.
        if (discriminant < 0) return;
        if (discriminant == 0) {
            widen(-b / (2 * a));
        } else {
            float root = std::sqrt(discriminant);
            widen((-b - root) / (2 * a));
            widen((root - b) / (2 * a));
        }
    } else if (b != 0) {
        widen(-c / b);
    }
}

}  // namespace

// Maps the curve onto a parabola whose end points lie at x0 and x2, then divides the integral
// between them evenly. For (0,0), (1,2), (2,0): cross = 8, x0 = 1, x2 = -1 and scale = 1;
// tolerance 0.01 gives about 8.7, rounded up to 9 segments.
ParabolaSteps ParabolaSteps::for_quadratic(Point p0, Point p1, Point p2, float tolerance) {
    float ddx = 2 * p1.x - p0.x - p2.x;
    float ddy = 2 * p1.y - p0.y - p2.y;
    float cross = (p2.x - p0.x) * ddy - (p2.y - p0.y) * ddx;
    float x0 = ((p1.x - p0.x) * ddx + (p1.y - p0.y) * ddy) / cross;
    float x2 = ((p2.x - p1.x) * ddx + (p2.y - p1.y) * ddy) / cross;
    float scale = std::fabs(cross) / (std::hypot(ddx, ddy) * std::fabs(x2 - x0));

    float a0 = approx_parabola_integral(x0);
    float a2 = approx_parabola_integral(x2);
    float count = std::ceil(0.5f * std::fabs(a2 - a0) * std::sqrt(scale / tolerance));

    bool degenerate = false;
    // Collinear points make cross zero, so the divisions above give infinities or NaN that end up
    // in count.
    if (!std::isfinite(count)) {
        // A straight or point-like curve.
        degenerate = std::hypot(p2.x - p0.x, p2.y - p0.y) < tolerance * tolerance;
        // With zero segments the callers' loops add no inner points and never reach t_at(), whose
        // step would be divided by zero.
        count = 0;
    }
    float u0 = approx_parabola_inverse_integral(a0);
    float u2 = approx_parabola_inverse_integral(a2);
    return {count, a0, (a2 - a0) / count, u0, 1 / (u2 - u0), degenerate};
}

float ParabolaSteps::t_at(float i) const {
    float u = start_integral + integral_step * i;
    // The shift and scale make i = 0 give 0 and i = count give about 1, despite the inverse being
    // approximate.
    return (approx_parabola_inverse_integral(u) - start_inverse) * inverse_scale;
}

uint32_t ParabolaSteps::segment_count() const { return saturating_cast<uint32_t>(count); }

Point QuadraticBezierShape::sample(float t) const {
    return quadratic_at(points[0], points[1], points[2], t);
}

Rectangle QuadraticBezierShape::bounds() const {
    auto [p0, p1, p2] = points;
    Rectangle box{{std::fmin(p0.x, p2.x), std::fmin(p0.y, p2.y)},
                  {std::fmax(p0.x, p2.x), std::fmax(p0.y, p2.y)}};
    widen_quadratic_axis(p0.x, p1.x, p2.x, box.min.x, box.max.x);
    widen_quadratic_axis(p0.y, p1.y, p2.y, box.min.y, box.max.y);
    return box;
}

std::vector<Point> QuadraticBezierShape::flatten(float tolerance) const {
    std::vector<Point> out;
    flatten_into(tolerance, out);
    return out;
}

void QuadraticBezierShape::flatten_into(float tolerance, std::vector<Point>& out) const {
    out.clear();
    out.push_back(points[0]);
    ParabolaSteps steps = ParabolaSteps::for_quadratic(points[0], points[1], points[2], tolerance);
    if (steps.degenerate) return;
    uint32_t n = steps.segment_count();
    // n - 1 inner points plus the two ends.
    if (n >= 2) out.reserve(n + 1);
    for (uint32_t i = 1; i < n; ++i) out.push_back(sample(steps.t_at(static_cast<float>(i))));
    // The end is copied rather than sampled, so rounding in t_at() cannot leave a gap to the next
    // curve.
    out.push_back(points[2]);
}

Point CubicBezierShape::sample(float t) const {
    auto [p0, p1, p2, p3] = points;
    return {cubic_axis(p0.x, p1.x, p2.x, p3.x, t), cubic_axis(p0.y, p1.y, p2.y, p3.y, t)};
}

Vector CubicBezierShape::derivative_third(float t) const {
    auto [p0, p1, p2, p3] = points;
    float mt = 1 - t;
    float a = mt * mt;
    float b = 2 * t * mt;
    float c = t * t;
    return {a * (p1.x - p0.x) + b * (p2.x - p1.x) + c * (p3.x - p2.x),
            a * (p1.y - p0.y) + b * (p2.y - p1.y) + c * (p3.y - p2.y)};
}

Rectangle CubicBezierShape::bounds() const {
    auto [p0, p1, p2, p3] = points;
    Rectangle box{{std::fmin(p0.x, p3.x), std::fmin(p0.y, p3.y)},
                  {std::fmax(p0.x, p3.x), std::fmax(p0.y, p3.y)}};
    widen_cubic_axis(p0.x, p1.x, p2.x, p3.x, box.min.x, box.max.x);
    widen_cubic_axis(p0.y, p1.y, p2.y, p3.y, box.min.y, box.max.y);
    return box;
}

CubicBezierShape CubicBezierShape::segment(float t_from, float t_to) const {
    Point from = sample(t_from);
    Point to = sample(t_to);
    float span = t_to - t_from;
    CubicBezierShape out = *this;
    // Inner control points lie a third of the end derivative times the span away from the ends,
    // hence derivative_third(). Over [0, 1] this gives back the original points, up to rounding.
    out.points = {from, from + derivative_third(t_from) * span, to - derivative_third(t_to) * span, to};
    return out;
}

std::vector<std::vector<Point>> CubicBezierShape::flatten_parts(float tolerance, float epsilon) const {
    std::vector<std::vector<Point>> out(1);
    std::vector<Point> second;
    flatten_parts_into(tolerance, epsilon, out[0], second);
    if (!second.empty()) out.push_back(std::move(second));
    return out;
}

// Cuts the cubic into n equal parameter ranges and passes the points of each through deliver(),
// which picks the list. The two lists must be distinct objects.
void CubicBezierShape::flatten_parts_into(float tolerance, float epsilon, std::vector<Point>& first,
                                          std::vector<Point>& second) const {
    auto [p0, p1, p2, p3] = points;
    first.clear();
    second.clear();
    first.push_back(p0);
    bool crossed = false;

    // Solves for where the curve meets the line through p0 and p3, with the roots at t = 0 and t =
    // 1 divided out. (0,0), (1,1), (2,-1), (3,0) gives -9 / -18 = 0.5.
    float t_cross = 3 * ((p1.x - p0.x) * (p3.y - p0.y) - (p1.y - p0.y) * (p3.x - p0.x)) /
                    ((p3.x - 3 * p2.x + 3 * p1.x - p0.x) * (p3.y - p0.y) -
                     (p3.y - 3 * p2.y + 3 * p1.y - p0.y) * (p3.x - p0.x));
    // When p0 equals p3 the quotient is NaN, both comparisons fail and nothing is split.
    bool split = closed && epsilon < t_cross && t_cross < 1 - epsilon;

    auto deliver = [&](Point p, float t) {
        if (!split || t < t_cross) {
            first.push_back(p);
            return;
        }
        // Runs once, at the first point at or past the crossing, so both lists share the same
        // crossing point.
        if (!crossed) {
            crossed = true;
            Point c = sample(t_cross);
            first.push_back(c);
            second.push_back(c);
        }
        second.push_back(p);
    };

    // Cubic error bound for approximating by quadratics: the count grows with the
    // sixth root of the third difference.
    Vector e = p0.to_vector() - 3 * p1.to_vector() + 3 * p2.to_vector() - p3.to_vector();
    // A fifth of the tolerance goes to replacing the cubic by quadratics, the rest to flattening
    // those.
    float tol = 0.2f * tolerance;
    // At least one piece is needed even when e is zero. With e = (0, -6) and tolerance 0.1 the
    // root is about 2.4, so n = 3.
    float quad_count = std::fmax(std::ceil(std::pow(e.length_squared() / (432 * tol * tol), ONE_SIXTH)), 1.0f);
    uint32_t n = saturating_cast<uint32_t>(quad_count);
    float quad_tolerance = 0.8f * tolerance;
    float step = 1 / static_cast<float>(n);

    auto emit = [&](const CubicBezierShape& piece, float ts, float te) {
        auto [c0, c1, c2, c3] = piece.points;
        // Exact if the piece is really a quadratic written as a cubic.
        Point control{(3 * c1.x - c0.x + 3 * c2.x - c3.x) / 4, (3 * c1.y - c0.y + 3 * c2.y - c3.y) / 4};
        ParabolaSteps steps = ParabolaSteps::for_quadratic(c0, control, c3, quad_tolerance);
        if (steps.degenerate) return;
        uint32_t m = steps.segment_count();
        for (uint32_t i = 1; i < m; ++i) {
            float s = steps.t_at(static_cast<float>(i));
            // s runs over this piece alone; scaling by step turns it into a parameter of the whole
            // cubic, which deliver() compares with t_cross.
            deliver(quadratic_at(c0, control, c3, s), ts + s * step);
        }
        deliver(c3, te);
    };

    float t0 = 0;
    for (uint32_t k = 1; k < n; ++k) {
        float ts = t0;
        t0 += step;
        emit(segment(ts, t0), ts, t0);
    }
    // Ends at 1 itself, not at the summed t0 + step, so rounding in the sum does not move the
    // final point off p3.
    emit(segment(t0, 1), t0, t0 + step);
}

}  // namespace kestrine
