/*
 * These tests check the outline of a rectangle with rounded corners and the arcs it is made of.
 * The radius picks a unit circle table, a quarter of which becomes one corner, and the corners are
 * then joined clockwise. Most expected values are point counts, because they show which table was
 * used and where a shared or very short edge was left out.
 */
#include "kestrine/src/rounded_rect.hpp"

#include <gtest/gtest.h>

namespace kestrine::tessellator {
namespace {

std::vector<Point> outline(Rectangle rect, std::array<float, 4> radii) {
    std::vector<Point> path{{99, 99}};  // cleared first
    rounded_rect_outline(path, rect, radii);
    return path;
}

TEST(RoundedRectOutline, SharpCornersAreTheFourCorners) {
    EXPECT_EQ(outline({{0, 0}, {10, 5}}, {0, 0, 0, 0}), (std::vector<Point>{{0, 0}, {10, 0}, {10, 5}, {0, 5}}));
}

// An outline and how many points it has.
struct OutlineCase {
    const char* name;
    Rectangle rect;
    std::array<float, 4> radii;
    size_t points;
};

TEST(RoundedRectOutline, PointCounts) {
    // Radius 1 uses 8 segments, so each corner has 8 / 4 + 1 = 3 points. On the circle of radius
    // 10 neighbouring arcs meet, so each gives 8 of its 9 points. A sharp corner gives one point:
    // 3 * 5 + 1 = 16.
    const OutlineCase cases[] = {
        {"radius 1, edges between arcs", {{0, 0}, {10, 10}}, {1, 1, 1, 1}, 12},
        {"circle: no edges, last arc point dropped", {{0, 0}, {20, 20}}, {10, 10, 10, 10}, 32},
        {"one sharp corner", {{0, 0}, {40, 40}}, {4, 0, 4, 4}, 16},
        {"radius 18 uses 64 segments", {{0, 0}, {100, 100}}, {18, 18, 18, 18}, 68},
        {"radius 50 uses 128 segments on a circle", {{0, 0}, {100, 100}}, {50, 50, 50, 50}, 128},
    };
    for (const OutlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline(c.rect, c.radii).size(), c.points);
    }
}

TEST(RoundedRectOutline, EdgesNoLongerThanTheLeastAreLeftOutBetweenArcsOnly) {
    // Radius 8: 9 points an arc; 0.05: 3.
    const OutlineCase cases[] = {
        {"sides 0.05 longer than the two arcs: as a circle", {{0, 0}, {16.05f, 16}}, {8, 8, 8, 8}, 32},
        {"0.3 longer: an edge is kept", {{0, 0}, {16.3f, 16}}, {8, 8, 8, 8}, 34},
        {"an arc and a sharp corner: the arc's end is left out", {{0, 0}, {8.1f, 30}}, {0, 0, 0, 8}, 8 + 1 + 1 + 1},
        {"two sharp corners keep their edge", {{0, 0}, {0.1f, 30}}, {0, 0, 0.05f, 0.05f}, 2 + 3 + 1 + 1},
    };
    for (const OutlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> path;
        // The last argument is the least edge length. A side of 16.05 leaves 0.05 between two arcs
        // of radius 8, which is dropped, while 0.3 is kept at the top and bottom and adds two
        // points to the 32.
        rounded_rect_outline(path, c.rect, c.radii, 0.25f);
        EXPECT_EQ(path.size(), c.points);
    }
}

TEST(RoundedRectOutline, RunsClockwiseFromTheBottomRight) {
    auto path = outline({{0, 0}, {10, 10}}, {1, 1, 1, 1});
    EXPECT_EQ(path[0], (Point{10, 9}));  // right edge, just above the bottom-right corner
    EXPECT_EQ(path[2], (Point{9, 10}));
    EXPECT_EQ(path[3], (Point{1, 10}));
    // The last point is the end of the top-right arc, and closing the path back to the first point
    // draws the right edge.
    EXPECT_EQ(path[11], (Point{10, 1}));
}

TEST(CornerArc, TableChoiceByRadius) {
    const std::pair<float, int> cases[] = {{2, 8}, {2.01f, 16}, {5, 16}, {17.9f, 32}, {18, 64}, {49.9f, 64}, {50, 128}};
    for (auto [radius, segments] : cases) {
        SCOPED_TRACE(radius);
        EXPECT_EQ(corner_arc_segments(radius), segments);
        std::vector<Point> path;
        push_corner_arc(path, {0, 0}, radius, 1);
        // A quarter arc includes both its ends, hence the extra point.
        EXPECT_EQ(path.size(), static_cast<size_t>(segments / 4 + 1));
        EXPECT_NEAR(path.front().y, radius, 1e-4);  // quadrant 1 runs from the bottom to the left
        EXPECT_NEAR(path.back().x, -radius, 1e-4);
    }
    std::vector<Point> path;
    // A radius of zero yields just the centre, which is how a sharp corner becomes a single point.
    push_corner_arc(path, {3, 4}, 0, 2);
    EXPECT_EQ(path, (std::vector<Point>{{3, 4}}));
}

TEST(CornerArc, TablesAreRoundedToSixDecimals) {
    auto table = rounded_unit_circle(8);
    ASSERT_EQ(table.size(), 9u);
    // The exact comparison works because the table value, about 0.70710678, is rounded to six
    // decimals.
    EXPECT_EQ(table[1].x, 0.707107f);
    // The table repeats its first entry at the end, so the last quarter can be read without
    // wrapping round.
    EXPECT_EQ(table[8], table[0]);
}

}  // namespace
}  // namespace kestrine::tessellator
