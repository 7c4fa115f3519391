/*
 * These tests check how a mesh grows by quads and by other meshes, when its indices count as
 * valid, and how texture ids compare. The quad helper supplies four vertices and six indices, and
 * adding a second quad then shows whether new indices are shifted past the vertices already there.
 */
#include "kestrine/src/mesh.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

Mesh quad(TextureId texture) {
    Mesh mesh;
    mesh.texture = texture;
    mesh.add_rect_with_uv({{0, 0}, {1, 2}}, {{0, 0}, {1, 1}}, Color::WHITE);
    return mesh;
}

TEST(Mesh, AddRectWithUvWritesCornersInOrder) {
    Mesh mesh = quad(TextureId{});
    mesh.add_rect_with_uv({{10, 20}, {30, 40}}, {{0.25f, 0.5f}, {0.75f, 1}}, Color{1, 2, 3, 4});
    ASSERT_EQ(mesh.vertices.size(), 8u);
    // Indices start at 4 because the first quad owns 0 to 3; the two triangles share the diagonal
    // from 5 to 6.
    EXPECT_EQ(std::vector<uint32_t>(mesh.indices.begin() + 6, mesh.indices.end()),
              (std::vector<uint32_t>{4, 5, 6, 6, 5, 7}));
    EXPECT_EQ(mesh.vertices[4], (Vertex{{10, 20}, {0.25f, 0.5f}, {1, 2, 3, 4}}));
    EXPECT_EQ(mesh.vertices[5], (Vertex{{30, 20}, {0.75f, 0.5f}, {1, 2, 3, 4}}));
    EXPECT_EQ(mesh.vertices[6], (Vertex{{10, 40}, {0.25f, 1}, {1, 2, 3, 4}}));
    EXPECT_EQ(mesh.vertices[7], (Vertex{{30, 40}, {0.75f, 1}, {1, 2, 3, 4}}));
    EXPECT_TRUE(mesh.is_valid());
}

TEST(Mesh, AppendOffsetsIndicesAndAdoptsTextureWhenEmpty) {
    Mesh target = quad(TextureId{});
    target.append(quad(TextureId{}));
    EXPECT_EQ(std::vector<uint32_t>(target.indices.begin() + 6, target.indices.end()),
              (std::vector<uint32_t>{4, 5, 6, 6, 5, 7}));
    EXPECT_EQ(target.vertices.size(), 8u);

    // A mesh without geometry takes over the texture of what is appended instead of refusing it.
    Mesh empty;
    empty.append(quad(TextureId::user(7)));
    EXPECT_EQ(empty.texture, TextureId::user(7));
}

TEST(Mesh, ValidityChecksIndices) {
    Mesh mesh = quad(TextureId{});
    // With four vertices the highest valid index is 3.
    mesh.indices.push_back(4);
    EXPECT_FALSE(mesh.is_valid());
    EXPECT_TRUE(Mesh{}.is_empty());
}

TEST(MeshDeathTest, AppendRefusesDifferentTextures) {
    // Both ids have number 0, so the kind alone makes them different.
    Mesh atlas = quad(TextureId::managed(0));
    EXPECT_DEATH(atlas.append(quad(TextureId::user(0))), "Can't merge Mesh using different textures");
}

TEST(TextureId, EqualityComparesKindAndNumber) {
    EXPECT_EQ(TextureId{}, TextureId::managed(0));
    EXPECT_NE(TextureId::managed(3), TextureId::user(3));
    EXPECT_NE(TextureId::user(3), TextureId::user(4));
}

}  // namespace
}  // namespace kestrine
