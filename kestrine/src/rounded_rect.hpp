#pragma once
// Closed outlines of rectangles with rounded corners.

#include <array>
#include <span>
#include <vector>

#include "kestrine/src/geometry.hpp"

namespace kestrine::tessellator {

// Unit circle of `segments` (8, 16, 32, 64 or 128) steps, segments + 1 points with the
// last equal to the first, coordinates rounded to six decimals. Index i points at
// angle 2 pi i / segments, turning clockwise on screen from +x.
std::span<const Vector> rounded_unit_circle(int segments);

// Segments of the arc table for a corner radius: 2 and 5 inclusive, 18 and 50 exclusive.
int corner_arc_segments(float radius);

// Appends a quarter circle (quadrant 0: right to bottom, 1: bottom to left, 2: left to
// top, 3: top to right); a radius <= 0 appends the centre alone.
void push_corner_arc(std::vector<Point>& path, Point center, float radius, float quadrant);

// Clears path and fills it with the closed outline, clockwise on screen, starting on
// the right edge just above the bottom-right corner. radii: top-left, top-right,
// bottom-left, bottom-right. A straight edge between two arcs no longer than min_edge is
// left out, the arcs joined where the second begins.
void rounded_rect_outline(std::vector<Point>& path, const Rectangle& rect, std::array<float, 4> radii,
                          float min_edge = 0);

}  // namespace kestrine::tessellator
