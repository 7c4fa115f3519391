/*
 * Tallies the lists a paint pass submits and the meshes it produces, as allocations, elements and
 * bytes. A pass starts from for_pass, hands its shapes to add_shape, which descends into groups,
 * and ends with add_primitives on the tessellated result. Whole lists go through add_block, which
 * also tracks whether the elements seen so far share one size; text and mesh shapes mix sizes and
 * write their totals directly. Some data lands in two counters, so summing the counters would
 * count it twice.
 */
#include "kestrine/src/paint_counters.hpp"

#include "kestrine/src/text/text_layout_types.hpp"

namespace kestrine {

// The size state moves one way, Empty to Uniform to Mixed: a 4-byte block followed by a 20-byte
// one ends Mixed, and no later block leads back. An empty list still adds one allocation and still
// fixes the element size.
void AllocCounter::add_block(size_t count, size_t element_bytes) {
    allocations += 1;
    elements += count;
    bytes += count * element_bytes;
    switch (element_size.kind) {
        case ElementSize::Kind::Empty:
            element_size = ElementSize::uniform(element_bytes);
            break;
        case ElementSize::Kind::Uniform:
            if (element_size.bytes != element_bytes) element_size = ElementSize::mixed();
            break;
        case ElementSize::Kind::Mixed:
            break;
    }
}

PaintCounters PaintCounters::for_pass(const std::vector<ClipShape>& shapes) {
    PaintCounters counters;
    counters.shapes.add_block(shapes.size(), sizeof(ClipShape));
    // Starting as mixed pins these three counters, since add_block leaves Mixed alone: they never
    // report a uniform size, although path points, for instance, all have one.
    counters.path_shapes = AllocCounter::mixed();
    counters.band_shapes = AllocCounter::mixed();
    counters.shape_lists = AllocCounter::mixed();
    return counters;
}

void PaintCounters::add_shape(const Shape& shape) {
    switch (shape.kind()) {
        case ShapeKind::Group: {
            const auto& children = std::get<Shape::Group>(shape.value).shapes;
            // A child list goes into both counters. The pass's own list holds the larger
            // ClipShape, so the first group turns this one mixed.
            shapes.add_block(children.size(), sizeof(Shape));
            shape_lists.add_block(children.size(), sizeof(Shape));
            for (const Shape& child : children) add_shape(child);
            break;
        }
        case ShapeKind::Path:
            path_shapes.add_block(std::get<PathShape>(shape.value).points.size(), sizeof(Point));
            break;
        case ShapeKind::Band:
            band_shapes.add_block(std::get<BandShape>(shape.value).samples.size(), sizeof(BandSample));
            break;
        case ShapeKind::Text: {
            text_shapes.element_size = ElementSize::mixed();
            const auto& galley = std::get<TextShape>(shape.value).galley;
            if (!galley) break;
            const size_t length = galley->text().size();
            const size_t rows = galley->rows.size();
            // Three lists per row (indices, vertices, glyphs) plus the text and the row list: 2
            // rows give 3 * 2 + 2 = 8.
            text_shapes.allocations += 3 * rows + 2;
            text_shapes.elements += length + rows;
            text_shapes.bytes += length + rows * sizeof(text::RowPlacement);
            for (const text::RowPlacement& placed : galley->rows) {
                const text::GalleyRow& row = *placed.row;
                text_shapes.elements += row.mesh.indices.size() + row.mesh.vertices.size() + row.glyphs.size();
                text_shapes.bytes += 4 * row.mesh.indices.size() + sizeof(Vertex) * row.mesh.vertices.size() +
                                     sizeof(text::PlacedGlyph) * row.glyphs.size();
            }
            for (const text::RowPlacement& placed : galley->rows) {
                text_indices.add_block(placed.row->mesh.indices.size(), 4);
                text_vertices.add_block(placed.row->mesh.vertices.size(), sizeof(Vertex));
            }
            break;
        }
        case ShapeKind::Mesh: {
            const auto& mesh = std::get<Shape::Mesh>(shape.value).mesh;
            mesh_shapes.element_size = ElementSize::mixed();
            mesh_shapes.allocations += 2;
            if (mesh) {
                mesh_shapes.elements += mesh->indices.size() + mesh->vertices.size();
                mesh_shapes.bytes += 4 * mesh->indices.size() + sizeof(Vertex) * mesh->vertices.size();
            }
            break;
        }
        case ShapeKind::Callback:
            callbacks += 1;
            break;
        case ShapeKind::Noop:
        case ShapeKind::Circle:
        case ShapeKind::Ellipse:
        case ShapeKind::LineSegment:
        case ShapeKind::Rect:
        case ShapeKind::QuadraticBezier:
        case ShapeKind::CubicBezier:
            break;
    }
}

PaintCounters PaintCounters::add_primitives(const std::vector<ClipPrimitive>& list) && {
    primitives.add_block(list.size(), sizeof(ClipPrimitive));
    for (const ClipPrimitive& primitive : list) {
        const Mesh* mesh = primitive.mesh();
        // Callback primitives hold no mesh and count only in the primitive list.
        if (!mesh) continue;
        vertices.add_block(mesh->vertices.size(), sizeof(Vertex));
        indices.add_block(mesh->indices.size(), sizeof(uint32_t));
    }
    return std::move(*this);
}

}  // namespace kestrine
