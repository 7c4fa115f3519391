/*
 * Computes the points of curves used by icons and decorations, and filters or shades such points.
 * The curve functions share map_range, which calls a formula once per index, so a caller can ask
 * for a whole curve or just a stretch of it. Icon shapes are scaled from a grid whose middle is
 * (10, 10), or placed directly around a centre. Angles grow clockwise on screen because y points
 * down.
 */
#include "src/ui/look/point_lists.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::ui {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Both ends of the range are included, so 0 to 24 gives 25 points; a last below first gives none.
template <class Fn>
std::vector<app::Point> map_range(IndexRange range, Fn point_of) {
    std::vector<app::Point> points;
    if (range.last < range.first) return points;
    points.reserve(static_cast<size_t>(range.last - range.first) + 1);
    // The test sits after the push so that i is never raised past last, which would overflow at
    // the largest int.
    for (int i = range.first;; ++i) {
        points.push_back(point_of(static_cast<float>(i)));
        if (i == range.last) break;
    }
    return points;
}

app::Point on_circle(app::Point centre, float radius, float angle) {
    return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
}

// Grid point (gx, gy) of an icon on screen.
app::Point grid_point(app::Point centre, float unit, float gx, float gy) {
    return {centre.x + (gx - 10.0f) * unit, centre.y + (gy - 10.0f) * unit};
}

}  // namespace

namespace icons {

std::vector<Point> tools_arc_points(Point centre, float radius, float gap, IndexRange range) {
    return map_range(range, [&](float i) {
        // Leaves an opening of 1.5 radians centred on gap: index 0 lies 0.75 after it and index 24
        // lies 0.75 before it, a full turn later.
        return on_circle(centre, radius, gap + 0.75f + i * (2.0f * PI - 1.5f) / 24.0f);
    });
}

std::vector<Point> speaker_wave_arc(Point centre, float unit, float wave, IndexRange range) {
    return map_range(range, [&](float i) {
        // Indices 0 to 8 sweep from -50 to 50 degrees, an arc that bulges to the right.
        float angle = (12.5f * i - 50.0f) * PI / 180.0f;
        return grid_point(centre, unit, 10.5f + wave * std::cos(angle), 10.0f + wave * std::sin(angle));
    });
}

std::vector<Point> regenerate_arc_points(Point centre, float radius, IndexRange range) {
    // Index 0 is at -1.2 radians and index 24 at 4.0.
    return map_range(range, [&](float i) { return on_circle(centre, radius, -1.2f + 5.2f * i / 24.0f); });
}

std::vector<Point> user_shoulder_points(Point centre, float unit, IndexRange range) {
    return map_range(range, [&](float i) {
        // Indices 0 to 20 run from PI to 2 * PI, the upper half of an ellipse from left to right.
        float angle = PI + PI * i / 20.0f;
        return Point{centre.x + 6.0f * unit * std::cos(angle), centre.y + 7.0f * unit + 5.0f * unit * std::sin(angle)};
    });
}

std::vector<Point> eye_upper_lid(Point centre, float unit, IndexRange range) {
    return map_range(range, [&](float i) {
        // Index 10 is the top of the lid at grid (10, 5). The lower lid mirrors it and meets it at
        // x 2.5 and 17.5.
        float t = i / 20.0f;
        return grid_point(centre, unit, 2.5f + 15.0f * t, 10.0f - 5.0f * std::sin(PI * t));
    });
}

std::vector<Point> eye_lower_lid(Point centre, float unit, IndexRange range) {
    return map_range(range, [&](float i) {
        float t = i / 20.0f;
        return grid_point(centre, unit, 2.5f + 15.0f * t, 10.0f + 5.0f * std::sin(PI * t));
    });
}

std::vector<Point> microphone_holder_points(Point centre, float unit, IndexRange range) {
    return map_range(range, [&](float i) {
        // Indices 0 to 16 cover the lower half circle, from right to left.
        float angle = PI * i / 16.0f;
        return Point{centre.x + 5.0f * unit * std::cos(angle), centre.y - 0.5f * unit + 5.0f * unit * std::sin(angle)};
    });
}

std::vector<Point> arc_dash_points(Point centre, float radius, float start, float end, IndexRange range) {
    // Four steps make the dash, so index 4 lands on end.
    return map_range(range, [&](float i) { return on_circle(centre, radius, start + i * (end - start) / 4.0f); });
}

}  // namespace icons

namespace seasonal {

std::vector<Point> collect_seasonal_points(const Garland& g, IndexRange range) {
    return map_range(range, [&](float i) {
        // Points sit 4 apart, starting 12 in from the left, and those past the right end collapse
        // onto it.
        const float reach = g.left + 12.0f + 4.0f * i;
        const float x = std::min(reach, g.right - 12.0f);
        // Slightly short of the end so the last point stays inside its span
        // and the wire ends at hook height.
        const float s = (std::min(reach, g.right - 12.01f) - g.start - 12.0f) / g.span;
        // The position within the current span, 0 to 1. With left and start 0, span 80 and a
        // distant right end, index 10 gives s = (52 - 12) / 80 = 0.5, where the wire hangs its
        // full sag.
        const float u = s - std::trunc(s);
        return Point{x, g.top + 2.0f + 4.0f * g.sag * u * (1.0f - u)};
    });
}

std::vector<Point> points_in_band(const std::vector<Point>& points, Point origin, Point direction, float lo, float hi) {
    std::vector<Point> kept;
    for (const Point& p : points) {
        // The direction is not normalised, so lo and hi are measured in multiples of its length:
        // with (2, 0), a point 3 to the right counts as 6.
        float along = (p.x - origin.x) * direction.x + (p.y - origin.y) * direction.y;
        if (lo <= along && along <= hi) kept.push_back(p);  // false for NaN
    }
    return kept;
}

}  // namespace seasonal

namespace effort {

std::vector<float> collect_glow_brightness(const std::vector<app::Point>& samples, float top, float height, bool winter) {
    std::vector<float> factors;
    factors.reserve(samples.size());
    for (const auto& sample : samples) {
        // In winter the factor rises from 0.3 at the top to 1 at the bottom: y 125 with top 100
        // and height 50 gives 0.65. Otherwise each sample gets 1.
        factors.push_back(winter ? 0.3f + 0.7f * std::clamp((sample.y - top) / height, 0.0f, 1.0f) : 1.0f);
    }
    return factors;
}

}  // namespace effort

}  // namespace corvane::ui
