#pragma once
// What one paint pass submitted and produced: shape counts, allocations, elements and bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrine/src/shape.hpp"

namespace kestrine {

// The size of the elements a counter has seen.
struct ElementSize {
    enum class Kind : uint8_t { Empty, Uniform, Mixed };
    Kind kind = Kind::Empty;
    size_t bytes = 0;  // for Uniform

    static constexpr ElementSize empty() { return {}; }
    static constexpr ElementSize uniform(size_t bytes) { return {Kind::Uniform, bytes}; }
    static constexpr ElementSize mixed() { return {Kind::Mixed, 0}; }
    friend constexpr bool operator==(const ElementSize&, const ElementSize&) = default;
};

struct AllocCounter {
    ElementSize element_size;
    size_t allocations = 0;
    size_t elements = 0;
    size_t bytes = 0;

    static AllocCounter mixed() { return {ElementSize::mixed(), 0, 0, 0}; }
    // One allocation of `count` elements of `element_bytes` each.
    void add_block(size_t count, size_t element_bytes);
    friend bool operator==(const AllocCounter&, const AllocCounter&) = default;
};

struct PaintCounters {
    AllocCounter shapes;         // lists of shapes: the pass's list and group child lists
    AllocCounter text_shapes;
    AllocCounter path_shapes;    // points, 8 bytes each
    AllocCounter band_shapes;    // samples, 12 bytes each
    AllocCounter mesh_shapes;
    AllocCounter shape_lists;    // child lists of groups
    AllocCounter text_vertices;  // 20 bytes each
    AllocCounter text_indices;   // 4 bytes each
    AllocCounter primitives;
    AllocCounter vertices;       // of the tessellated meshes
    AllocCounter indices;
    size_t callbacks = 0;

    // The start of a pass over these clipped shapes (before add_shape is called for each).
    static PaintCounters for_pass(const std::vector<ClipShape>& shapes);
    void add_shape(const Shape& shape);
    PaintCounters add_primitives(const std::vector<ClipPrimitive>& primitives) &&;

    friend bool operator==(const PaintCounters&, const PaintCounters&) = default;
};

}  // namespace kestrine
