/*
 * Checks, grows and measures indexed triangle meshes. Indices are absolute within one mesh, so
 * code that adds vertices takes the current count first and offsets new indices by it.
 */
#include "kestrine/src/mesh.hpp"

#include <limits>

#include "kestrine/src/log.hpp"

namespace kestrine {

bool Mesh::is_valid() const {
    // Tested first because the cast below would otherwise truncate the count.
    if (vertices.size() > std::numeric_limits<uint32_t>::max()) return false;
    auto n = static_cast<uint32_t>(vertices.size());
    for (uint32_t index : indices) {
        if (index >= n) return false;
    }
    return true;
}

void Mesh::add_rect_with_uv(const Rectangle& rect, const Rectangle& uv, Color color) {
    uint32_t n = vertex_count();
    // The two triangles share the diagonal from vertex n + 1 to n + 2.
    indices.insert(indices.end(), {n, n + 1, n + 2, n + 2, n + 1, n + 3});
    vertices.push_back({rect.min, uv.min, color});
    vertices.push_back({{rect.max.x, rect.min.y}, {uv.max.x, uv.min.y}, color});
    vertices.push_back({{rect.min.x, rect.max.y}, {uv.min.x, uv.max.y}, color});
    vertices.push_back({rect.max, uv.max, color});
}

void Mesh::append(const Mesh& other) {
    if (is_empty()) {
        texture = other.texture;
    } else if (texture != other.texture) {
        programmer_error("Can't merge Mesh using different textures");
    }
    uint32_t n = vertex_count();
    reserve_indices(other.indices.size());
    reserve_vertices(other.vertices.size());
    // With 4 vertices already here, index 2 of the other mesh becomes 6.
    for (uint32_t index : other.indices) indices.push_back(index + n);
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
}

Rectangle Mesh::bounds() const {
    Rectangle box = Rectangle::nothing();
    for (const Vertex& v : vertices) box.extend_with(v.pos);
    return box;
}

}  // namespace kestrine
