// The runner's reading of SDL's wheel events: wheel notches stay lines, touchpad
// deltas become points in gestures with a start and an end, so flings can run.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "gui/runner/runner.hpp"

namespace gui::runner {
namespace {

// Sets the precise deltas and the whole-number ones as SDL does side by side. The cast cuts
// towards zero, so 0.37 leaves a whole delta of 0 and only the precise field tells of the
// movement.
SDL_MouseWheelEvent sdl_wheel(float x, float y, bool flipped = false) {
    SDL_MouseWheelEvent e{};
    e.type = SDL_MOUSEWHEEL;
    e.preciseX = x;
    e.preciseY = y;
    e.x = static_cast<Sint32>(x);
    e.y = static_cast<Sint32>(y);
    e.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return e;
}

TEST(RunnerWheel, NotchesAreLinesAndFineDeltasArePoints) {
    struct Case {
        const char* what;
        float x, y;
        bool flipped;
        WheelUnit unit;
        Vec2 delta;
    };
    // The sideways delta changes sign and the vertical one does not, unless the event is flipped:
    // -1 then becomes 1. Fine touchpad deltas are scaled by ten, 0.37 to 3.7 points, while a
    // quarter notch stays 0.25 lines.
    const Case cases[] = {
        {"one notch down", 0, -1, false, WheelUnit::Line, {0, -1}},
        {"natural scrolling flips it", 0, -1, true, WheelUnit::Line, {0, 1}},
        {"sideways: content moves the other way", 2, 0, false, WheelUnit::Line, {-2, 0}},
        {"a high-resolution wheel's quarter notch", 0, 0.25f, false, WheelUnit::Line, {0, 0.25f}},
        {"a touchpad's 3.7 pixels", 0, 0.37f, false, WheelUnit::Point, {0, 3.7f}},
        {"a touchpad sideways", 0.53f, 0, false, WheelUnit::Point, {-5.3f, 0}},
    };
    for (const Case& c : cases) {
        // A new translator for each case, because an open touchpad gesture would turn the next
        // case's whole notch into points.
        WheelTranslator t;
        std::vector<WheelEvent> out = t.translate(sdl_wheel(c.x, c.y, c.flipped), 1.0, {});
        ASSERT_FALSE(out.empty()) << c.what;
        // The movement is the last event; a touchpad's first delta has a Start before it, hence
        // two events for points and one for lines.
        const WheelEvent& last = out.back();
        EXPECT_EQ(last.unit, c.unit) << c.what;
        EXPECT_NEAR(last.delta.x, c.delta.x, 1e-4) << c.what;
        EXPECT_NEAR(last.delta.y, c.delta.y, 1e-4) << c.what;
        EXPECT_EQ(last.phase, TouchPhase::Move) << c.what;
        EXPECT_EQ(out.size(), c.unit == WheelUnit::Point ? 2u : 1u) << c.what;
        if (c.unit == WheelUnit::Point) {
            EXPECT_EQ(out.front().phase, TouchPhase::Start) << c.what;
        }
        // Only an open gesture needs a time at which to end it; a wheel notch leaves nothing
        // pending.
        EXPECT_EQ(t.deadline().has_value(), c.unit == WheelUnit::Point) << c.what;
    }
}

// The times are passed in, so the quiet gap is tested without waiting.
TEST(RunnerWheel, ATouchpadGestureStartsOnceAndEndsWhenItGoesQuiet) {
    WheelTranslator t;
    Modifiers shift = Modifiers::shift_only();
    auto first = t.translate(sdl_wheel(0, 0.37f), 1.00, shift);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].phase, TouchPhase::Start);
    EXPECT_EQ(first[1].modifiers, shift);
    // A whole-unit delta inside the gesture is still the touchpad's.
    auto second = t.translate(sdl_wheel(0, 1), 1.02, {});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].unit, WheelUnit::Point);
    EXPECT_FLOAT_EQ(second[0].delta.y, 10);
    EXPECT_FALSE(t.finish(1.04));
    // The gap counts from the latest delta, at 1.02, not from the start at 1.00, so steady
    // scrolling keeps the gesture open.
    EXPECT_DOUBLE_EQ(*t.deadline(), 1.02 + WheelTranslator::kGestureGap);
    // Reaching the deadline exactly is enough to end the gesture.
    auto end = t.finish(1.02 + WheelTranslator::kGestureGap);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->unit, WheelUnit::Point);
    EXPECT_EQ(end->phase, TouchPhase::End);
    EXPECT_EQ(end->delta, (Vec2{0, 0}));
    // The end is reported once; a later call finds no gesture to finish.
    EXPECT_FALSE(t.finish(2.0));
    EXPECT_FALSE(t.deadline());
    // After the end, a notch is a wheel again.
    auto wheel = t.translate(sdl_wheel(0, 1), 2.0, {});
    ASSERT_EQ(wheel.size(), 1u);
    EXPECT_EQ(wheel[0].unit, WheelUnit::Line);
}

}  // namespace
}  // namespace gui::runner
