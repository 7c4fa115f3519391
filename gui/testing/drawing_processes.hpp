#pragma once
// For tests of SVG decoding: the drawing processes a test process has started, the
// processor time its ended children used, and a picture far too costly to draw.

#include <chrono>
#include <cstdint>
#include <vector>

namespace gui::testing {

// The SVG drawing processes this process has started and not yet reaped.
int svg_drawing_processes();
// Waits until one runs; false when none did within `limit`.
bool wait_for_svg_drawing(std::chrono::seconds limit = std::chrono::seconds(60));
// Processor seconds used by this process's ended and reaped children.
double children_cpu_seconds();
// A 4000x4000 SVG of a blurred rectangle used a hundred thousand times (ten uses of ten
// uses, five deep): two kilobytes within every size limit that take many seconds to draw
// at any size from 64 pixels up, and minutes at the declared one.
std::vector<uint8_t> costly_svg();

}  // namespace gui::testing
