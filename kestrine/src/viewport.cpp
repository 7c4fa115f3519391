/*
 * Scales a clip rectangle from points to pixels, rounds each edge, clamps it to the screen and
 * measures the bottom edge from below.
 */
#include "kestrine/src/viewport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "kestrine/src/log.hpp"

namespace kestrine {

namespace {

int32_t screen_extent(uint32_t v) {
    if (v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        programmer_error("screen size " + std::to_string(v) + " does not fit in a signed 32-bit value");
    }
    return static_cast<int32_t>(v);
}

int32_t to_pixels(float points, float pixels_per_point) {
    return saturating_cast<int32_t>(std::round(points * pixels_per_point));
}

}  // namespace

PixelViewport PixelViewport::from_clip_rect(const Rectangle& clip, std::array<uint32_t, 2> screen_size,
                                            float pixels_per_point) {
    int32_t w = screen_extent(screen_size[0]);
    int32_t h = screen_extent(screen_size[1]);
    int32_t left = std::clamp(to_pixels(clip.min.x, pixels_per_point), 0, w);
    int32_t top = std::clamp(to_pixels(clip.min.y, pixels_per_point), 0, h);
    // The lower bound is left, not 0, so an inverted rectangle gets width 0 instead of a negative
    // one. With height 600 and scale 2, y from 10 to 110 gives top 20, bottom 220, from_bottom 380
    // and height 200.
    int32_t right = std::clamp(to_pixels(clip.max.x, pixels_per_point), left, w);
    int32_t bottom = std::clamp(to_pixels(clip.max.y, pixels_per_point), top, h);
    return {left, top, h - bottom, right - left, bottom - top};
}

}  // namespace kestrine
