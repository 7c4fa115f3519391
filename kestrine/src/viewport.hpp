#pragma once
// Clip rectangles in points turned into whole-pixel scissor rectangles for a renderer
// whose origin is the bottom-left corner.

#include <array>
#include <cstdint>

#include "kestrine/src/geometry.hpp"

namespace kestrine {

struct PixelViewport {
    int32_t left = 0;         // pixels from the screen's left side
    int32_t top = 0;          // pixels from the screen's top
    int32_t from_bottom = 0;  // distance of the bottom edge from the screen's bottom
    int32_t width = 0;        // never negative
    int32_t height = 0;       // never negative

    // screen_size is [w, h] in pixels.
    static PixelViewport from_clip_rect(const Rectangle& clip, std::array<uint32_t, 2> screen_size,
                                        float pixels_per_point);

    friend constexpr bool operator==(const PixelViewport&, const PixelViewport&) = default;
};

}  // namespace kestrine
