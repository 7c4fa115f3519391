/*
 * Turns raw wheel events into scaled scrolling and carries a fast touchpad flick on after the
 * fingers lift. Each call first rescales the frame's events and records touchpad moves, then may
 * start a fling from the recent samples, and last advances a running fling by one step. Samples
 * and fling state persist between calls, so it needs calling again while it returns true, with now
 * in seconds from one steady clock.
 */
#include "src/app/kinetic_scroll.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::app {

namespace {
constexpr double kSampleWindow = 0.1;   // seconds of touchpad samples that count
constexpr double kFreshSample = 0.08;   // the last sample must be this recent for a fling
constexpr float kMaxSpeed = 6000.0f;    // points per second
constexpr float kStartSpeed = 200.0f;
constexpr float kStopSpeed = 30.0f;
constexpr double kDecay = 3.0;          // per second
}  // namespace

bool KineticScroll::process(std::vector<RawEvent>& events, double now, float scroll_speed) {
    float s = std::clamp(scroll_speed, 0.25f, 5.0f);
    bool gesture_ended = false;
    for (RawEvent& e : events) {
        // A press stops a running fling at once, like putting a finger on moving content.
        if (e.kind == RawEvent::Kind::PointerPress) {
            fling_active_ = false;
            continue;
        }
        if (e.kind != RawEvent::Kind::Wheel) continue;
        RawWheel& w = e.wheel;
        switch (w.unit) {
            case WheelUnit::Line:
                w.dx *= 2.5f * s;
                w.dy *= 2.5f * s;
                break;
            case WheelUnit::Page:
                break;
            case WheelUnit::Point:
                w.dx *= 3.5f * s;
                w.dy *= 3.5f * s;
                switch (w.phase) {
                    case TouchPhase::Start:
                        samples_.clear();
                        fling_active_ = false;
                        break;
                    case TouchPhase::Move:
                        fling_active_ = false;
                        // Samples hold the scaled deltas, so the fling's speed already includes
                        // the scroll speed setting.
                        samples_.push_back({now, w.dx, w.dy});
                        break;
                    case TouchPhase::End:
                    case TouchPhase::Cancel:
                        gesture_ended = true;
                        break;
                    case TouchPhase::None:
                        break;
                }
                break;
        }
    }
    while (!samples_.empty() && now - samples_.front().t > kSampleWindow) samples_.pop_front();

    if (gesture_ended && !samples_.empty()) {
        float sx = 0, sy = 0;
        for (const Sample& sample : samples_) {
            sx += sample.dx;
            sy += sample.dy;
        }
        // The floor of 1/60 second prevents division by zero for a single sample and keeps tight
        // bursts from giving huge speeds: one sample of 10 points gives 600 points per second.
        double span = std::max(samples_.back().t - samples_.front().t, 1.0 / 60.0);
        float vx = static_cast<float>(sx / span), vy = static_cast<float>(sy / span);
        float speed = std::hypot(vx, vy);
        if (speed > kMaxSpeed) {
            // Scaling both axes by the same factor keeps the direction: (12000, 0) becomes (6000,
            // 0).
            vx *= kMaxSpeed / speed;
            vy *= kMaxSpeed / speed;
            speed = kMaxSpeed;
        }
        // Fingers that rest before lifting leave an old last sample, so no fling starts.
        if (now - samples_.back().t < kFreshSample && speed > kStartSpeed) {
            fling_active_ = true;
            fling_time_ = now;
            vx_ = vx;
            vy_ = vy;
        }
        samples_.clear();
    }

    if (!fling_active_) return false;
    // Zero on the frame that starts the fling, so that step moves nothing but still asks for
    // another frame. The cap of 0.05 keeps a stalled frame from causing a jump.
    double dt = std::clamp(now - fling_time_, 0.0, 0.05);
    // Exponential decay makes the slowdown independent of frame rate: a 0.02 second step keeps
    // about 94% of the speed.
    float decay = static_cast<float>(std::exp(-kDecay * dt));
    vx_ *= decay;
    vy_ *= decay;
    if (std::hypot(vx_, vy_) < kStopSpeed) {
        fling_active_ = false;
        return false;
    }
    fling_time_ = now;
    RawEvent step;
    step.kind = RawEvent::Kind::Wheel;
    step.wheel = {WheelUnit::Point, static_cast<float>(vx_ * dt), static_cast<float>(vy_ * dt), TouchPhase::Move};
    // Appended after the scaling loop, so the step is not scaled a second time or recorded as a
    // sample.
    events.push_back(step);
    return true;
}

}  // namespace corvane::app
