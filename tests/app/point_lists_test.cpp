/*
 * Checks the pure geometry behind icons, seasonal decorations and the effort glow, without drawing
 * anything. The functions take a centre, a scale or a few bounds and return lists of points or
 * brightness values. The tests compare how many there are, where the ends and middles lie, and how
 * out-of-range input is clamped or dropped. The icon shapes are laid out on a grid whose point
 * (10, 10) falls on the centre, so many expected values are grid coordinates less 10, times the
 * scale.
 */
#include "src/ui/look/point_lists.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace corvane::ui {
namespace {

using app::Point;
constexpr float PI = std::numbers::pi_v<float>;
constexpr float EPS = 1e-4f;

void expect_near(Point actual, Point expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, EPS) << what;
    EXPECT_NEAR(actual.y, expected.y, EPS) << what;
}

// The result lies between -π and π, so an arc running past π reads as a negative angle.
float angle_of(Point p, Point c) { return std::atan2(p.y - c.y, p.x - c.x); }

TEST(IconPoints, CountsAndEnds) {
    const Point c{50, 40};
    auto regenerate = icons::regenerate_arc_points(c, 6);
    ASSERT_EQ(regenerate.size(), 25u);
    // The end points are compared as positions because 4.0 rad is beyond π and would come back
    // from angle_of as about -2.28.
    expect_near(regenerate.front(), {c.x + 6 * std::cos(-1.2f), c.y + 6 * std::sin(-1.2f)}, "first at -1.2 rad");
    expect_near(regenerate.back(), {c.x + 6 * std::cos(4.0f), c.y + 6 * std::sin(4.0f)}, "last at 4.0 rad");

    // With the gap at -π/4 the arc starts at about -0.035 rad and sweeps 4.783 rad to 4.748, which
    // angle_of reads as -1.535.
    auto tools = icons::tools_arc_points(c, 5, -PI / 4);
    ASSERT_EQ(tools.size(), 25u);
    EXPECT_NEAR(angle_of(tools.front(), c), -PI / 4 + 0.75f, EPS);
    // The arc stops 1.5 rad short of a full turn: the gap is centred on -π/4.
    EXPECT_NEAR(angle_of(tools.back(), c), -PI / 4 - 0.75f, EPS);

    EXPECT_EQ(icons::user_shoulder_points(c, 1).size(), 21u);
    EXPECT_EQ(icons::microphone_holder_points(c, 1).size(), 17u);
    EXPECT_EQ(icons::arc_dash_points(c, 8, 0, PI / 8).size(), 5u);
    // A pair whose first index is past its second selects no points and gives an empty list.
    EXPECT_EQ(icons::regenerate_arc_points(c, 6, {3, 2}).size(), 0u);
}

TEST(IconPoints, SpeakerWave) {
    const Point c{100, 100};
    const float u = 2;
    auto wave = icons::speaker_wave_arc(c, u, 3.2f);
    ASSERT_EQ(wave.size(), 9u);
    // Grid point (10.5, 10) is 0.5 units right of the centre.
    const Point hub{c.x + 0.5f * u, c.y};
    // The hub is at x = 101 and the radius is 3.2 * 2 = 6.4, so the fifth of nine points lies at
    // (107.4, 100).
    expect_near(wave[4], {hub.x + 3.2f * u, c.y}, "middle point on the centre's horizontal");
    EXPECT_NEAR(angle_of(wave.front(), hub), -50.0f * PI / 180, EPS);
    EXPECT_NEAR(angle_of(wave.back(), hub), 50.0f * PI / 180, EPS);
    // Nine points make eight steps across 100 degrees, 12.5 degrees each.
    EXPECT_NEAR(angle_of(wave[5], hub) - angle_of(wave[4], hub), 12.5f * PI / 180, EPS);
}

TEST(IconPoints, EyeLidsMeetAtTheCorners) {
    const Point c{20, 20};
    const float u = 1.5f;
    // Maps grid units to pixels: grid (2.5, 10) becomes (20 - 7.5 * 1.5, 20) = (8.75, 20).
    auto grid = [&](float gx, float gy) { return Point{c.x + (gx - 10) * u, c.y + (gy - 10) * u}; };
    auto upper = icons::eye_upper_lid(c, u);
    auto lower = icons::eye_lower_lid(c, u);
    ASSERT_EQ(upper.size(), 21u);
    expect_near(upper.front(), grid(2.5f, 10), "upper start");
    expect_near(lower.front(), grid(2.5f, 10), "lower start");
    expect_near(upper.back(), grid(17.5f, 10), "upper end");
    expect_near(lower.back(), grid(17.5f, 10), "lower end");
    expect_near(upper[10], grid(10, 5), "upper middle");
    expect_near(lower[10], grid(10, 15), "lower middle");
}

TEST(IconPoints, UserAndMicrophoneHalves) {
    // A centre of zero and a scale of 1 leave plain offsets: the left shoulder (-6, 7) is grid (4,
    // 17).
    const Point c{0, 0};
    auto shoulders = icons::user_shoulder_points(c, 1);
    expect_near(shoulders.front(), {-6, 7}, "left end");
    expect_near(shoulders[10], {0, 2}, "top of the ellipse (grid 10, 12)");
    expect_near(shoulders.back(), {6, 7}, "right end");
    auto holder = icons::microphone_holder_points(c, 1);
    expect_near(holder.front(), {5, -0.5f}, "right end");
    expect_near(holder[8], {0, 4.5f}, "bottom");
}

TEST(SeasonalPoints, GarlandAdvancesAndStopsAtTheRightEnd) {
    seasonal::Garland g{.left = 0, .right = 100, .start = 0, .span = 40, .top = 10, .sag = 9};
    auto wire = seasonal::collect_seasonal_points(g, {0, 100});
    // Points advance by 4 from x = 12 and reach 88 at index 19; the remaining 81 stay there, so
    // the count does not shrink with the width.
    ASSERT_EQ(wire.size(), 101u);
    EXPECT_FLOAT_EQ(wire[0].x, 12);
    EXPECT_FLOAT_EQ(wire[1].x, 16);
    EXPECT_FLOAT_EQ(wire[0].y, 12);  // at a hook: top + 2
    // Mid-span (x = 32, u = 0.5): the full sag below the hooks.
    EXPECT_FLOAT_EQ(wire[5].x, 32);
    EXPECT_NEAR(wire[5].y, 12 + 9, EPS);
    for (const auto& p : wire) {
        EXPECT_LE(p.x, 88);
        EXPECT_GE(p.y, 12 - EPS);
        EXPECT_LE(p.y, 21 + EPS);
    }
    EXPECT_FLOAT_EQ(wire.back().x, 88);
}

TEST(SeasonalPoints, BandKeepsBoundsAndDropsNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The band is measured along the direction (1, 0) with both bounds included, so (1.5, 7) stays
    // despite its distance across it. The NaN point must go although it compares as neither below
    // nor above a bound.
    std::vector<Point> points{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {nan, 0}, {1.5f, 7}};
    auto band = seasonal::points_in_band(points, {0, 0}, {1, 0}, 1, 2);
    EXPECT_EQ(band, (std::vector<Point>{{1, 0}, {2, 0}, {1.5f, 7}}));
}

TEST(EffortPoints, GlowBrightness) {
    std::vector<Point> samples{{0, 5}, {0, 10}, {0, 15}, {0, 20}, {0, 30}};
    EXPECT_EQ(effort::collect_glow_brightness(samples, 10, 10, false), (std::vector<float>(5, 1.0f)));
    // Winter brightness climbs from 0.3 at the top to 1.0 at the bottom: y = 15 is halfway from 10
    // to 20, giving 0.3 + 0.7 * 0.5 = 0.65.
    auto winter = effort::collect_glow_brightness(samples, 10, 10, true);
    ASSERT_EQ(winter.size(), 5u);
    EXPECT_FLOAT_EQ(winter[0], 0.3f);  // above the top: clamped
    EXPECT_FLOAT_EQ(winter[1], 0.3f);  // top edge
    EXPECT_FLOAT_EQ(winter[2], 0.65f);
    EXPECT_FLOAT_EQ(winter[3], 1.0f);  // bottom edge
    EXPECT_FLOAT_EQ(winter[4], 1.0f);
}

}  // namespace
}  // namespace corvane::ui
