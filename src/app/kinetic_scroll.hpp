#pragma once
// Wheel input before each frame: line and touchpad deltas scaled by the scroll
// speed setting, and a fling that keeps a fast touchpad flick moving and slows
// it down until it stops.

#include <cstdint>
#include <deque>
#include <vector>

namespace corvane::app {

enum class WheelUnit : uint8_t { Point, Line, Page };
enum class TouchPhase : uint8_t { None, Start, Move, End, Cancel };

// The raw input events the hook looks at; the runner maps its own onto these.
struct RawWheel {
    WheelUnit unit = WheelUnit::Line;
    float dx = 0, dy = 0;
    TouchPhase phase = TouchPhase::None;
};
struct RawEvent {
    enum class Kind : uint8_t { Wheel, PointerPress, Other } kind = Kind::Other;
    RawWheel wheel;
};

class KineticScroll {
public:
    // Rewrites the frame's events in place and may append one synthetic point
    // wheel event; true when the GUI should draw again at once.
    bool process(std::vector<RawEvent>& events, double now, float scroll_speed);

    bool flinging() const { return fling_active_; }
    float velocity_x() const { return vx_; }
    float velocity_y() const { return vy_; }

private:
    struct Sample {
        double t;
        float dx, dy;
    };
    bool fling_active_ = false;
    double fling_time_ = 0;
    float vx_ = 0, vy_ = 0;
    std::deque<Sample> samples_;
};

}  // namespace corvane::app
