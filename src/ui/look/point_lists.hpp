#pragma once
// Point lists of the curved parts of the icons, the holiday decorations and
// the glow of the highest effort level. Each routine maps every index of an
// inclusive range to one point (or one number) by a closed formula, in 32-bit
// floats, and returns the list in index order. Angles are in radians; y grows
// downwards, so positive angles turn clockwise on screen.
//
// Icons are drawn on a 20 by 20 grid: unit u is the smaller side of the icon's
// rectangle divided by 20, and grid point (10, 10) is its centre.

#include "src/app/rules/point.hpp"

#include <vector>

namespace corvane::ui {

// Both ends included: {0, 24} yields 25 indices.
struct IndexRange {
    int first = 0;
    int last = 0;
};

}  // namespace corvane::ui

namespace corvane::ui::icons {

using app::Point;

// An arc around `centre` leaving a 1.5 rad gap centred on angle `gap`.
std::vector<Point> tools_arc_points(Point centre, float radius, float gap, IndexRange range = {0, 24});
// A wave from -50° to +50° around grid point (10.5, 10), radius `wave` in grid units.
std::vector<Point> speaker_wave_arc(Point centre, float unit, float wave, IndexRange range = {0, 8});
// An arc of 5.2 rad starting at -1.2 rad.
std::vector<Point> regenerate_arc_points(Point centre, float radius, IndexRange range = {0, 24});
// The upper half of an ellipse (half-axes 6 and 5 units) around grid point (10, 17).
std::vector<Point> user_shoulder_points(Point centre, float unit, IndexRange range = {0, 20});
// The eye's lids from grid point (2.5, 10) to (17.5, 10), bulging 5 units.
std::vector<Point> eye_upper_lid(Point centre, float unit, IndexRange range = {0, 20});
std::vector<Point> eye_lower_lid(Point centre, float unit, IndexRange range = {0, 20});
// The lower half-circle of radius 5 units around grid point (10, 9.5).
std::vector<Point> microphone_holder_points(Point centre, float unit, IndexRange range = {0, 16});
// One dash of a dashed circle, from angle `start` to `end`.
std::vector<Point> arc_dash_points(Point centre, float radius, float start, float end, IndexRange range = {0, 4});

}  // namespace corvane::ui::icons

namespace corvane::ui::seasonal {

using app::Point;

struct Garland {
    float left = 0;   // left end of the garland
    float right = 0;  // right end
    float start = 0;  // x where its first span begins
    float span = 0;   // length between two hooks
    float top = 0;    // top y
    float sag = 0;    // depth of the wire below its hooks
};

// The garland wire: one point every 4 points of width, stopping at right - 12;
// a parabola that hangs `sag` below top + 2 in the middle of each span.
std::vector<Point> collect_seasonal_points(const Garland& garland, IndexRange range);

// The points p with lo <= (p - origin)·direction <= hi; NaN products are dropped.
std::vector<Point> points_in_band(const std::vector<Point>& points, Point origin, Point direction, float lo, float hi);

}  // namespace corvane::ui::seasonal

namespace corvane::ui::effort {

// One brightness factor per glow sample: 1.0, or in winter
// 0.3 + 0.7·clamp((y - top) / height, 0, 1), dimmer towards the top.
std::vector<float> collect_glow_brightness(const std::vector<app::Point>& samples, float top, float height, bool winter);

}  // namespace corvane::ui::effort
