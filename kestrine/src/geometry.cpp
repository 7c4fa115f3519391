/*
 * Turns the four corners about origin, positive angles clockwise on screen since y grows down, and
 * unions them into an initially empty box.
 */
#include "kestrine/src/geometry.hpp"

namespace kestrine {

Rectangle Rectangle::rotated_bounds(float angle, Point origin) const {
    float s = std::sin(angle);
    float c = std::cos(angle);
    Rectangle out = nothing();
    for (Point corner : {min, Point{max.x, min.y}, Point{min.x, max.y}, max}) {
        float dx = corner.x - origin.x;
        float dy = corner.y - origin.y;
        out.extend_with({origin.x + c * dx - s * dy, origin.y + s * dx + c * dy});
    }
    return out;
}

}  // namespace kestrine
