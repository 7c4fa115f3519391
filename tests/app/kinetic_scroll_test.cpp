/*
 * Drives the scroller with hand-made wheel events and explicit times, so no real clock is
 * involved. Each call to process rescales the wheel events in place and feeds the velocity
 * estimate; once a flick has ended, later calls with an empty list add the fling's own scroll
 * events until it dies out. The times passed in must therefore move forward from call to call.
 */
#include "src/app/kinetic_scroll.hpp"

#include <gtest/gtest.h>

namespace corvane::app {
namespace {

RawEvent wheel(WheelUnit unit, float dy, TouchPhase phase = TouchPhase::None) {
    RawEvent e;
    e.kind = RawEvent::Kind::Wheel;
    e.wheel = {unit, 0.0f, dy, phase};
    return e;
}
RawEvent press() {
    RawEvent e;
    e.kind = RawEvent::Kind::PointerPress;
    return e;
}

// A touchpad flick: two moves `span` seconds apart at `speed` points per
// second (after scaling by 3.5), ending `end_delay` after the last move.
void flick(KineticScroll& k, double t0, double span, float speed, double end_delay) {
    std::vector<RawEvent> events{wheel(WheelUnit::Point, 0, TouchPhase::Start)};
    k.process(events, t0, 1.0f);
    // Both moves together cover speed × span. For 8000 over 0.05 s that is 400 points, 200 a move,
    // sent as about 57.1 raw because process multiplies by 3.5.
    float each = speed * static_cast<float>(span) / 2 / 3.5f;
    events = {wheel(WheelUnit::Point, each, TouchPhase::Move)};
    k.process(events, t0, 1.0f);
    events = {wheel(WheelUnit::Point, each, TouchPhase::Move)};
    k.process(events, t0 + span, 1.0f);
    events = {wheel(WheelUnit::Point, 0, TouchPhase::End)};
    k.process(events, t0 + span + end_delay, 1.0f);
}

TEST(KineticScrollTest, ScalesWheelDeltasByUnit) {
    struct Case {
        WheelUnit unit;
        float speed;
        float expected;
    };
    // The speed setting is clamped to 0.25 to 5: 9 gives 5 × 2.5 = 12.5 and 0 gives 0.25 × 2.5 =
    // 0.625. Page deltas ignore it.
    for (const Case& c : {Case{WheelUnit::Line, 1.0f, 2.5f}, Case{WheelUnit::Line, 2.0f, 5.0f},
                          Case{WheelUnit::Line, 9.0f, 12.5f}, Case{WheelUnit::Line, 0.0f, 0.625f},
                          Case{WheelUnit::Page, 2.0f, 1.0f}, Case{WheelUnit::Point, 1.0f, 3.5f}}) {
        KineticScroll k;
        std::vector<RawEvent> events{wheel(c.unit, 1.0f)};
        k.process(events, 0.0, c.speed);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_FLOAT_EQ(events[0].wheel.dy, c.expected);
    }
}

TEST(KineticScrollTest, FastFlickFlingsAtMostSixThousand) {
    KineticScroll k;
    flick(k, 1.0, 0.05, 8000.0f, 0.01);
    EXPECT_TRUE(k.flinging());
    EXPECT_NEAR(k.velocity_y(), 6000.0f, 1.0f);
}

TEST(KineticScrollTest, StaleOrSlowFlickDoesNotFling) {
    KineticScroll stale;
    // At this speed a prompt release does fling; here the finger rested 0.09 s before lifting,
    // which cancels it.
    flick(stale, 1.0, 0.05, 3000.0f, 0.09);
    EXPECT_FALSE(stale.flinging());
    KineticScroll slow;
    // Released promptly, but 150 points per second is too slow to carry on.
    flick(slow, 1.0, 0.05, 150.0f, 0.01);
    EXPECT_FALSE(slow.flinging());
}

TEST(KineticScrollTest, MouseWheelNeverFlings) {
    KineticScroll k;
    for (int i = 0; i < 5; ++i) {
        // Scaled, this is 100 points every 0.01 s, faster than any flick here, so it is the Line
        // unit without touch phases that rules a fling out.
        std::vector<RawEvent> events{wheel(WheelUnit::Line, 40.0f)};
        EXPECT_FALSE(k.process(events, i * 0.01, 1.0f));
    }
    EXPECT_FALSE(k.flinging());
}

TEST(KineticScrollTest, FlingStepsSlowDownAndStop) {
    KineticScroll k;
    flick(k, 1.0, 0.05, 3000.0f, 0.01);
    ASSERT_TRUE(k.flinging());
    float last = k.velocity_y();
    // The flick ended at 1.0 + 0.05 + 0.01, so the first step lasts one ordinary frame.
    double t = 1.06;
    int frames = 0;
    for (; k.flinging() && frames < 1000; ++frames) {
        t += 1.0 / 60.0;
        // The list starts empty, so the single event found afterwards was added by the fling
        // itself.
        std::vector<RawEvent> events;
        bool again = k.process(events, t, 1.0f);
        if (!again) break;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].wheel.unit, WheelUnit::Point);
        EXPECT_GT(events[0].wheel.dy, 0.0f);
        EXPECT_LT(k.velocity_y(), last);
        last = k.velocity_y();
    }
    EXPECT_FALSE(k.flinging());
    EXPECT_LT(frames, 1000);
}

TEST(KineticScrollTest, PressStopsTheFling) {
    KineticScroll k;
    flick(k, 1.0, 0.05, 3000.0f, 0.01);
    ASSERT_TRUE(k.flinging());
    std::vector<RawEvent> events{press()};
    EXPECT_FALSE(k.process(events, 1.1, 1.0f));
    EXPECT_FALSE(k.flinging());
    // The press is still the sole event: it passes through, and no last scroll step is added.
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace corvane::app
