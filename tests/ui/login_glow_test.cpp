#include "src/ui/frame/login_glow.hpp"

#include "tests/ui/support/mesh_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace corvane::ui::login {
namespace {

using kestrine::Point;
using kestrine::Rectangle;

constexpr float PI = std::numbers::pi_v<float>;

TEST(LoginGlow, OutlineRunsClockwiseWithNinePointsPerCorner) {
    // 2 x 2 corners of radius 20 and edges of 100 (top, bottom) and 60 (sides).
    Rectangle card = Rectangle::from_min_size({0, 0}, {140, 100});
    auto points = glow_outline_points(card, 20);
    // 36 corner points and 24 + 14 interior points per pair of edges.
    EXPECT_EQ(points.size(), 36u + 2 * 24 + 2 * 14);
    EXPECT_NEAR(points.front().x, 0, 1e-4);
    EXPECT_NEAR(points.front().y, 20, 1e-4);
    EXPECT_NEAR(points[8].x, 20, 1e-4);  // end of the first corner, on the top edge
    EXPECT_NEAR(points[8].y, 0, 1e-4);
    EXPECT_NEAR(points[9].x, 24, 1e-4);  // first interior point of the top edge
    for (size_t i = 1; i < points.size(); ++i) {
        EXPECT_GE((points[i] - points[i - 1]).length(), 0.5f) << i;
    }
}

TEST(LoginGlow, ZeroRadiusCollapsesCornersAndShortEdgesAddNothing) {
    auto square = glow_outline_points(Rectangle::from_min_size({10, 10}, {3, 3}), 0);
    ASSERT_EQ(square.size(), 4u);
    EXPECT_EQ(square[0], (Point{10, 10}));
    EXPECT_EQ(square[1], (Point{13, 10}));
    EXPECT_EQ(square[2], (Point{13, 13}));
    EXPECT_EQ(square[3], (Point{10, 13}));
}

TEST(LoginGlow, BandsMakeTwoVerticesAndTwoTrianglesPerPoint) {
    Rectangle card = Rectangle::from_min_size({100, 100}, {400, 470});
    size_t n = glow_outline_points(card, 20).size();
    auto glow = glow_outline(card, true, 20, 0);
    EXPECT_EQ(glow.glow.vertices.size(), 3 * 2 * n);
    EXPECT_EQ(glow.glow.indices.size(), 3 * 6 * n);
    EXPECT_EQ(glow.rim.vertices.size(), 2 * 2 * n);
    EXPECT_TRUE(glow.glow.is_valid());
    EXPECT_TRUE(glow.rim.is_valid());
    // The glow reaches 90 points out; the rim 1.2 in and 1.6 out.
    Rectangle glow_box = glow.glow.bounds();
    EXPECT_NEAR(glow_box.min.x, 10, 0.01);
    EXPECT_NEAR(glow_box.max.y, 660, 0.01);
    Rectangle rim_box = glow.rim.bounds();
    EXPECT_NEAR(rim_box.min.x, 98.4, 0.01);
    EXPECT_NEAR(rim_box.max.x, 501.6, 0.01);
}

TEST(LoginGlow, ColoursArePremultipliedAmberAndTheLightLookIsWeaker) {
    Rectangle card = Rectangle::from_min_size({0, 0}, {200, 200});
    // At t = 0 the pulse is 0.75; point 0 has w = 0.5: colour (225, 123, 45).
    auto dark = glow_outline(card, true, 20, 0);
    auto light = glow_outline(card, false, 20, 0);
    const auto& inner = dark.glow.vertices[0].color;
    auto alpha = static_cast<uint8_t>(0.3f * 0.75f * 255);
    EXPECT_EQ(inner.a, alpha);
    EXPECT_EQ(inner.r, static_cast<uint8_t>(std::lround(225.0 * alpha / 255)));
    EXPECT_EQ(inner.g, static_cast<uint8_t>(std::lround(123.0 * alpha / 255)));
    EXPECT_EQ(inner.b, static_cast<uint8_t>(std::lround(45.0 * alpha / 255)));
    EXPECT_EQ(dark.glow.vertices[2 * glow_outline_points(card, 20).size() * 2 + 1].color, kestrine::Color::TRANSPARENT);
    EXPECT_EQ(light.glow.vertices[0].color.a, static_cast<uint8_t>(0.3f * 0.75f * 0.8f * 255));
    // The rim is brightest on the outline and does not pulse.
    auto later = glow_outline(card, true, 20, PI / 3);
    EXPECT_EQ(dark.rim.vertices[1].color.a, static_cast<uint8_t>(0.85f * 255));
    EXPECT_EQ(later.rim.vertices[1].color.a, dark.rim.vertices[1].color.a);
    EXPECT_EQ(dark.rim.vertices[0].color, kestrine::Color::TRANSPARENT);
    // At t = π/3 the pulse is at its peak of 1.
    EXPECT_EQ(later.glow.vertices[0].color.a, static_cast<uint8_t>(0.3f * 255));
}

TEST(LoginGlow, PaintsAroundTheCardAndNotInsideIt) {
    Rectangle card = Rectangle::from_min_size({100, 100}, {200, 150});
    auto glow = glow_outline(card, true, 20, 0);
    testing::Canvas canvas(400, 350);
    canvas.paint(glow.glow);
    EXPECT_LT(canvas.alpha(200, 175), 0.01f);    // card centre
    EXPECT_GT(canvas.alpha(200, 95), 0.15f);     // just above the top edge
    EXPECT_GT(canvas.alpha(200, 95), canvas.alpha(200, 60));  // fading outwards
    EXPECT_LT(canvas.alpha(200, 5), 0.01f);      // beyond 90 points
    testing::Canvas rim(400, 350);
    rim.paint(glow.rim);
    EXPECT_GT(rim.alpha(200, 99), 0.4f);
    EXPECT_LT(rim.alpha(200, 110), 0.01f);
}

}  // namespace
}  // namespace corvane::ui::login
