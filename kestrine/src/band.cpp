/*
 * Splits a band's samples into drawable runs and computes its visible box. next_run() and
 * visual_bounds() apply the same test to neighbours, both valid and along strictly increasing, so
 * the box covers the samples that runs() yields. The returned spans point into samples and dangle
 * once that vector is changed.
 */
#include "kestrine/src/band.hpp"

#include <cmath>

namespace kestrine {

bool BandSample::is_valid() const {
    return min <= max && std::isfinite(min) && std::isfinite(max) && std::isfinite(along);
}

std::optional<std::span<const BandSample>> BandShape::next_run(size_t& cursor) const {
    while (cursor < samples.size()) {
        if (!samples[cursor].is_valid()) {
            ++cursor;
            continue;
        }
        size_t start = cursor;
        size_t end = start + 1;
        while (end < samples.size() && samples[end].is_valid() && samples[end].along > samples[end - 1].along) {
            ++end;
        }
        // The sample that broke the run may start the next one: along values 0, 1, 2, 1, 3 give
        // the runs 0, 1, 2 and 1, 3. A lone sample is dropped.
        cursor = end;
        if (end - start >= 2) return std::span<const BandSample>(samples).subspan(start, end - start);
    }
    return std::nullopt;
}

std::vector<std::span<const BandSample>> BandShape::runs() const {
    std::vector<std::span<const BandSample>> out;
    size_t cursor = 0;
    while (auto run = next_run(cursor)) out.push_back(*run);
    return out;
}

Rectangle BandShape::visual_bounds() const {
    if (!std::isfinite(angle)) return Rectangle::nothing();
    if (fill.is_transparent() && (stroke.width <= 0 || stroke.color.is_transparent())) {
        return Rectangle::nothing();
    }
    Rectangle box = Rectangle::nothing();
    bool counted = false;
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        const BandSample& a = samples[i];
        const BandSample& b = samples[i + 1];
        if (!(a.min <= a.max && a.along < b.along && b.min <= b.max)) continue;
        if (!a.is_valid() || !b.is_valid()) continue;
        counted = true;
        box.extend_with({a.along, a.min});
        box.extend_with({a.along, a.max});
        box.extend_with({b.along, b.min});
        box.extend_with({b.along, b.max});
    }
    if (!counted) return Rectangle::nothing();
    // A middle stroke has half its width outside the outline, so width 4 grows the box by 2.
    float grow = stroke_kind == StrokeKind::Middle ? stroke.width / 2 : stroke.width;
    return box.expand(grow).rotated_bounds(angle, {0, 0});
}

}  // namespace kestrine
