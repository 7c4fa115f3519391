#pragma once
// A 2-D point in screen points; y grows downwards.

namespace corvane::app {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace corvane::app
