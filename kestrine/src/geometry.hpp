#pragma once
// Points, vectors and rectangles in points (logical pixels), y growing downward.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace kestrine {

struct Vector {
    float x = 0;
    float y = 0;

    friend constexpr Vector operator+(Vector a, Vector b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vector operator-(Vector a, Vector b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vector operator-(Vector a) { return {-a.x, -a.y}; }
    friend constexpr Vector operator*(Vector a, float s) { return {a.x * s, a.y * s}; }
    friend constexpr Vector operator*(float s, Vector a) { return {a.x * s, a.y * s}; }
    friend constexpr Vector operator/(Vector a, float s) { return {a.x / s, a.y / s}; }
    constexpr Vector& operator+=(Vector b) { x += b.x; y += b.y; return *this; }
    constexpr Vector& operator-=(Vector b) { x -= b.x; y -= b.y; return *this; }
    friend constexpr bool operator==(Vector, Vector) = default;

    constexpr float length_squared() const { return x * x + y * y; }
    float length() const { return std::hypot(x, y); }
    // Unit vector in the same direction; a zero vector stays zero.
    Vector normalized() const {
        float len = length();
        return len > 0 ? Vector{x / len, y / len} : *this;
    }
    // A quarter turn: on screen (y down) the left-hand side of the direction.
    constexpr Vector rot90() const { return {y, -x}; }
};

struct Point {
    float x = 0;
    float y = 0;

    constexpr Vector to_vector() const { return {x, y}; }
    friend constexpr Point operator+(Point p, Vector v) { return {p.x + v.x, p.y + v.y}; }
    friend constexpr Point operator-(Point p, Vector v) { return {p.x - v.x, p.y - v.y}; }
    friend constexpr Vector operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
    constexpr Point& operator+=(Vector v) { x += v.x; y += v.y; return *this; }
    constexpr Point& operator-=(Vector v) { x -= v.x; y -= v.y; return *this; }
    friend constexpr bool operator==(Point, Point) = default;

    bool is_finite() const { return std::isfinite(x) && std::isfinite(y); }
};

struct Rectangle {
    Point min;
    Point max;

    static constexpr float INF = std::numeric_limits<float>::infinity();
    // Covers the whole plane.
    static constexpr Rectangle everything() { return {{-INF, -INF}, {INF, INF}}; }
    // The empty rectangle, which grows by union.
    static constexpr Rectangle nothing() { return {{INF, INF}, {-INF, -INF}}; }
    static constexpr Rectangle from_min_size(Point min, Vector size) {
        return {min, {min.x + size.x, min.y + size.y}};
    }

    friend constexpr bool operator==(const Rectangle&, const Rectangle&) = default;

    constexpr float width() const { return max.x - min.x; }
    constexpr float height() const { return max.y - min.y; }
    constexpr Vector size() const { return {width(), height()}; }
    constexpr Point center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
    constexpr float min_side() const { return std::min(width(), height()); }

    // Strictly positive width and height (false when any side is NaN).
    constexpr bool is_positive() const { return max.x > min.x && max.y > min.y; }

    // Inclusive overlap test; a NaN comparison fails.
    constexpr bool intersects(const Rectangle& other) const {
        return max.x >= other.min.x && other.max.x >= min.x && max.y >= other.min.y &&
               other.max.y >= min.y;
    }
    constexpr bool contains(Point p) const {
        return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
    }

    constexpr Rectangle expand(float amount) const {
        return {{min.x - amount, min.y - amount}, {max.x + amount, max.y + amount}};
    }
    constexpr Rectangle translate(Vector v) const { return {min + v, max + v}; }

    // Grows the rectangle to include p; a NaN coordinate is ignored.
    void extend_with(Point p) {
        min.x = std::fmin(min.x, p.x);
        min.y = std::fmin(min.y, p.y);
        max.x = std::fmax(max.x, p.x);
        max.y = std::fmax(max.y, p.y);
    }
    // Axis-aligned box of the four corners rotated by `angle` about `origin`.
    Rectangle rotated_bounds(float angle, Point origin) const;
};

// p -> p * scale + translation; lengths -> length * scale.
struct ScaleTranslate {
    float scale = 1;
    Vector translation;

    constexpr Point apply(Point p) const {
        return {p.x * scale + translation.x, p.y * scale + translation.y};
    }
    constexpr Rectangle apply(const Rectangle& r) const { return {apply(r.min), apply(r.max)}; }
    constexpr bool is_identity() const {
        return scale == 1 && translation.x == 0 && translation.y == 0;
    }
    friend constexpr bool operator==(const ScaleTranslate&, const ScaleTranslate&) = default;
};

// Rounds to the nearest whole number, halves away from zero.
inline float round_half_away(float v) { return std::round(v); }

// Floating-point to integer conversions that saturate: NaN gives 0, out-of-range values the limit.
template <typename Int, std::floating_point F>
Int saturating_cast(F v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<F>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (v >= static_cast<F>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

}  // namespace kestrine
