#pragma once
// Triangle meshes bound to one texture: what the tessellator hands the renderer.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"
#include "kestrine/src/texture.hpp"

namespace kestrine {

// Uploaded to the renderer byte for byte.
struct Vertex {
    Point pos;   // points
    Point uv;    // normalised texture coordinates, 0..1
    Color color; // premultiplied sRGB

    friend constexpr bool operator==(const Vertex&, const Vertex&) = default;
};
static_assert(sizeof(Vertex) == 20);
using MeshVertex = Vertex;

// Every vertex made by the tessellator for plain colour samples this texel,
// the white texel of the font atlas.
inline constexpr Point WHITE_UV{0, 0};

struct Mesh {
    std::vector<uint32_t> indices;  // three per triangle
    std::vector<Vertex> vertices;
    TextureId texture;

    bool is_empty() const { return indices.empty() && vertices.empty(); }
    // The vertex count fits in u32 and every index is below it.
    bool is_valid() const;

    // Room for `count` more; capacity still grows geometrically, so many small
    // reservations on one growing mesh stay linear.
    void reserve_indices(size_t count) { reserve_more(indices, count); }
    void reserve_vertices(size_t count) { reserve_more(vertices, count); }
    void add_triangle(uint32_t a, uint32_t b, uint32_t c) {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }
    // A vertex on the white texel.
    void colored_vertex(Point pos, Color color) { vertices.push_back({pos, WHITE_UV, color}); }
    uint32_t vertex_count() const { return static_cast<uint32_t>(vertices.size()); }

    // Four vertices (min-min, max-min, min-max, max-max) and two triangles.
    void add_rect_with_uv(const Rectangle& rect, const Rectangle& uv, Color color);
    // Appends other's triangles; the textures must agree unless this mesh is empty.
    void append(const Mesh& other);
    // Box of the vertex positions (NaN ignored); empty for no vertices.
    Rectangle bounds() const;

    friend bool operator==(const Mesh&, const Mesh&) = default;

private:
    template <typename List>
    static void reserve_more(List& list, size_t count) {
        size_t needed = list.size() + count;
        if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
    }
};

}  // namespace kestrine
