/*
 * Pins down how Bezier curves become polylines and boxes, using curves whose extremes can be
 * worked out by hand. Flattening is compared both with exact points and with a dense sampling of
 * the same curve through sample(), so sample() is the reference that the flattening, segment and
 * bounds tests lean on. Cubics are flattened into parts, and a closed one may be cut where it
 * crosses its chord.
 */
#include "kestrine/src/bezier.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrine {
namespace {

QuadraticBezierShape quadratic(Point a, Point b, Point c) { return {{a, b, c}}; }
CubicBezierShape cubic(Point a, Point b, Point c, Point d, bool closed = false) { return {{a, b, c, d}, closed}; }

TEST(QuadraticFlatten, ParabolaStepsFollowTheCurvature) {
    auto curve = quadratic({0, 0}, {50, 100}, {100, 0});
    std::vector<Point> points = curve.flatten(0.1f);
    // 21 points make 20 steps, so index 10 is the middle of the curve, where t = 0.5 gives the
    // apex (50, 50).
    ASSERT_EQ(points.size(), 21u);
    EXPECT_EQ(points.front(), (Point{0, 0}));
    EXPECT_EQ(points.back(), (Point{100, 0}));
    EXPECT_NEAR(points[10].x, 50, 1e-3);
    EXPECT_NEAR(points[10].y, 50, 1e-3);
    // Closer together near the apex than near the ends.
    EXPECT_LT((points[10] - points[9]).length(), (points[1] - points[0]).length());
    // Every chord midpoint is within the tolerance of the curve (checked against a fine sampling).
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        Point mid{(points[i].x + points[i + 1].x) / 2, (points[i].y + points[i + 1].y) / 2};
        float best = INFINITY;
        for (int k = 0; k <= 4000; ++k) best = std::min(best, (curve.sample(k / 4000.0f) - mid).length());
        EXPECT_LE(best, 0.1f + 1e-3f) << "segment " << i;
    }
}

TEST(QuadraticFlatten, StraightAndPointLikeCurves) {
    EXPECT_EQ(quadratic({0, 0}, {5, 5}, {10, 10}).flatten(0.1f), (std::vector<Point>{{0, 0}, {10, 10}}));
    EXPECT_EQ(quadratic({3, 3}, {3, 3}, {3, 3}).flatten(0.1f), (std::vector<Point>{{3, 3}}));
    EXPECT_EQ(ParabolaSteps::for_quadratic({3, 3}, {3, 3}, {3, 3}, 0.1f).degenerate, true);
}

TEST(CubicFlatten, StraightCubicIsOneQuadratic) {
    auto parts = cubic({0, 0}, {1, 0}, {2, 0}, {3, 0}).flatten_parts(0.1f, 1e-5f);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], (std::vector<Point>{{0, 0}, {3, 0}}));
}

TEST(CubicFlatten, ClosedCurveCrossingItsChordIsSplit) {
    // Here y(t) = 300 t (1 - t)(1 - 2t), which is zero inside the curve at t = 0.5, where x = 400
    // / 8 = 50. That is the point where the closed copy is cut.
    auto open = cubic({0, 0}, {50, 100}, {50, -100}, {100, 0});
    auto open_parts = open.flatten_parts(0.1f, 1e-5f);
    ASSERT_EQ(open_parts.size(), 1u);
    EXPECT_EQ(open_parts[0].front(), (Point{0, 0}));
    EXPECT_EQ(open_parts[0].back(), (Point{100, 0}));

    auto closed = open;
    closed.closed = true;
    auto parts = closed.flatten_parts(0.1f, 1e-5f);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].back(), parts[1].front());
    EXPECT_NEAR(parts[0].back().x, 50, 1e-4);
    EXPECT_NEAR(parts[0].back().y, 0, 1e-4);
    EXPECT_EQ(parts[1].back(), (Point{100, 0}));
    // The join is stored twice, as the end of one part and the start of the next, which counts
    // towards the two points the split adds.
    EXPECT_EQ(parts[0].size() + parts[1].size(), open_parts[0].size() + 2);
    // x grows steadily with t on this curve, so a point of the first part beyond 50 would belong
    // to the second.
    for (Point p : parts[0]) EXPECT_LE(p.x, 50.0001f);
}

TEST(CubicFlatten, CrossingNearAnEndIsNotSplit) {
    // The chord is crossed at t = 0 only.
    auto closed = cubic({0, 0}, {0, 0}, {100, 100}, {100, 0}, true);
    // A cut at t = 0 would leave an empty first part, so this closed curve stays in one run.
    EXPECT_EQ(closed.flatten_parts(0.1f, 1e-5f).size(), 1u);
}

TEST(CubicFlatten, PointsStayWithinToleranceOfTheCurve) {
    auto curve = cubic({0, 0}, {0, 100}, {100, 100}, {100, 0});
    auto parts = curve.flatten_parts(0.1f, 1e-5f);
    ASSERT_EQ(parts.size(), 1u);
    for (Point p : parts[0]) {
        float best = INFINITY;
        for (int k = 0; k <= 4000; ++k) best = std::min(best, (curve.sample(k / 4000.0f) - p).length());
        EXPECT_LE(best, 0.1f);
    }
}

TEST(CubicSegment, TracesTheSameCurve) {
    auto curve = cubic({0, 0}, {10, 40}, {60, -20}, {80, 10});
    auto piece = curve.segment(0.25f, 0.75f);
    // The piece's own 0..1 range maps onto 0.25..0.75 of the whole curve, so s = 0.3 must match t
    // = 0.4.
    for (float s : {0.0f, 0.3f, 0.5f, 1.0f}) {
        Point a = piece.sample(s);
        Point b = curve.sample(0.25f + 0.5f * s);
        EXPECT_NEAR(a.x, b.x, 1e-3);
        EXPECT_NEAR(a.y, b.y, 1e-3);
    }
}

TEST(CurveBounds, IncludeTheExtremes) {
    // Control points lie outside the box: y peaks at t = 0.5, at 2 * 0.25 * 100 = 50 here and at
    // 300 * 0.25 = 75 for the cubic below.
    EXPECT_EQ(quadratic({0, 0}, {50, 100}, {100, 0}).bounds(), (Rectangle{{0, 0}, {100, 50}}));
    EXPECT_EQ(cubic({0, 0}, {0, 100}, {100, 100}, {100, 0}).bounds(), (Rectangle{{0, 0}, {100, 75}}));
    // Linear derivative (A = 0) and a double root.
    EXPECT_EQ(cubic({0, 0}, {0, 10}, {0, 20}, {0, 30}).bounds(), (Rectangle{{0, 0}, {0, 30}}));
    // Tight and complete against a dense sampling.
    for (const auto& curve : {cubic({0, 0}, {100, 0}, {-50, 10}, {50, 10}), cubic({3, 7}, {-40, 90}, {80, -60}, {10, 20})}) {
        // The first curve has control points at x = 100 and x = -50, yet it turns at about 36.2
        // and 13.8, so its box spans just 0 to 50, the two ends.
        Rectangle box = curve.bounds();
        Rectangle sampled = Rectangle::nothing();
        for (int k = 0; k <= 10000; ++k) sampled.extend_with(curve.sample(k / 10000.0f));
        EXPECT_NEAR(box.min.x, sampled.min.x, 1e-2);
        EXPECT_NEAR(box.min.y, sampled.min.y, 1e-2);
        EXPECT_NEAR(box.max.x, sampled.max.x, 1e-2);
        EXPECT_NEAR(box.max.y, sampled.max.y, 1e-2);
    }
}

}  // namespace
}  // namespace kestrine
