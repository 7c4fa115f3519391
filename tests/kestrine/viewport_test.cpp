/*
 * Checks how a clip rectangle in points becomes whole pixels inside the screen, including edges
 * that are infinite, NaN or reversed.
 */
#include "kestrine/src/viewport.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

TEST(PixelViewport, FromClipRect) {
    struct Case {
        const char* name;
        Rectangle clip;
        float ppp;
        PixelViewport expected;
    };
    const float inf = INFINITY;
    // Expected values are left, top, room below, width and height. In the worked example the
    // scaled edges 20.5, 41, 221 and 440.98 round to 21, 41, 221 and 441, so the width is 221 - 21
    // = 200, the height 441 - 41 = 400 and the room below 800 - 441 = 359.
    const Case cases[] = {
        {"worked example", {{10.25f, 20.5f}, {110.5f, 220.49f}}, 2, {21, 41, 359, 200, 400}},
        {"left of the screen", {{-50, 10}, {-10, 20}}, 1, {0, 10, 780, 0, 10}},
        {"above the screen", {{10, -50}, {20, -10}}, 1, {10, 0, 800, 10, 0}},
        {"larger than the screen", {{-10, -10}, {2000, 2000}}, 1, {0, 0, 0, 1000, 800}},
        {"infinite", {{-inf, -inf}, {inf, inf}}, 1, {0, 0, 0, 1000, 800}},
        {"max below min", {{100, 100}, {50, 50}}, 1, {100, 100, 700, 0, 0}},
        {"halves round away from zero", {{-0.5f, 0.5f}, {10.5f, 10.5f}}, 1, {0, 1, 789, 11, 10}},
        {"NaN edges count as 0", {{NAN, NAN}, {10, 10}}, 1, {0, 0, 790, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PixelViewport::from_clip_rect(c.clip, {1000, 800}, c.ppp), c.expected);
    }
}

// 3000000000 is past 2147483647, the largest signed 32-bit value.
TEST(PixelViewportDeathTest, ScreenLargerThanSigned32BitsStops) {
    EXPECT_DEATH(PixelViewport::from_clip_rect({{0, 0}, {1, 1}}, {3000000000u, 10}, 1), "screen size");
}

}  // namespace
}  // namespace kestrine
