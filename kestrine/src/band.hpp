#pragma once
// Band shapes: a band along a straight axis whose thickness varies, given as
// cross-sections.

#include <optional>
#include <span>
#include <vector>

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"

namespace kestrine {

struct BandSample {
    float min = 0;    // extent across the axis
    float max = 0;
    float along = 0;  // position along the axis

    // min <= max and all three finite.
    bool is_valid() const;
    friend constexpr bool operator==(const BandSample&, const BandSample&) = default;
};
static_assert(sizeof(BandSample) == 12);

struct BandShape {
    std::vector<BandSample> samples;  // in drawing order
    Stroke stroke;
    Color fill;
    float angle = 0;  // direction of the axis; the frame rotates about the origin
    StrokeKind stroke_kind = StrokeKind::Middle;

    // The point of cross coordinate `cross` at position `along`, given the angle's sine and cosine.
    static Point frame_point(float along, float cross, float sin_a, float cos_a) {
        return {along * cos_a - cross * sin_a, along * sin_a + cross * cos_a};
    }

    // The next run (at least two consecutive valid samples with strictly increasing
    // along) at or after cursor; the cursor moves past it.
    std::optional<std::span<const BandSample>> next_run(size_t& cursor) const;
    std::vector<std::span<const BandSample>> runs() const;

    // Box of the visible samples grown by the stroke and rotated by the angle;
    // empty when nothing is visible.
    Rectangle visual_bounds() const;
};

}  // namespace kestrine
