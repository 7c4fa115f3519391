/*
 * These tests check the bookkeeping of how much memory a paint pass uses. An AllocCounter adds up
 * blocks, elements and bytes and remembers whether the element sizes agree. PaintCounters holds
 * one such counter per kind of data, starts from the list of a pass, and is then fed shapes or
 * finished primitives.
 */
#include "kestrine/src/paint_counters.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

TEST(AllocCounter, ElementSizeBecomesMixed) {
    AllocCounter counter;
    counter.add_block(2, 64);
    // The fields are element size, allocations, elements and bytes, here 2 * 64 = 128.
    EXPECT_EQ(counter, (AllocCounter{ElementSize::uniform(64), 1, 2, 128}));
    counter.add_block(1, 64);
    EXPECT_EQ(counter.element_size, ElementSize::uniform(64));
    counter.add_block(1, 96);
    EXPECT_EQ(counter.element_size, ElementSize::mixed());
    counter.add_block(1, 64);
    // Mixed is final: a later block of 64 does not bring the uniform size back. The bytes are 128
    // + 64 + 96 + 64 = 352.
    EXPECT_EQ(counter, (AllocCounter{ElementSize::mixed(), 4, 5, 352}));
}

TEST(PaintCounters, GroupsCountTheirChildLists) {
    std::vector<ClipShape> pass(1);
    PaintCounters counters = PaintCounters::for_pass(pass);
    EXPECT_EQ(counters.shapes, (AllocCounter{ElementSize::uniform(sizeof(ClipShape)), 1, 1, sizeof(ClipShape)}));
    EXPECT_EQ(counters.path_shapes, AllocCounter::mixed());

    PaintCounters before = counters;
    Shape circles = Shape::group({CircleShape{}, CircleShape{}, CircleShape{}});
    counters.add_shape(circles);
    EXPECT_EQ(counters.shape_lists, (AllocCounter{ElementSize::mixed(), 1, 3, 3 * sizeof(Shape)}));
    // The child list counts here as well as in shape_lists, taking the elements from 1 to 1 + 3.
    EXPECT_EQ(counters.shapes.allocations, 2u);
    EXPECT_EQ(counters.shapes.elements, 4u);
    EXPECT_EQ(counters.shapes.element_size, ElementSize::mixed());
    // Copying over the two counters that may change lets one comparison cover the rest.
    before.shapes = counters.shapes;
    before.shape_lists = counters.shape_lists;
    EXPECT_EQ(counters, before);  // nothing else changed

    counters.add_shape(Shape::group({Shape::group({Shape::noop()})}));
    // The outer and the inner group each own a list, so two allocations are added to the one
    // before.
    EXPECT_EQ(counters.shape_lists.allocations, 3u);
    EXPECT_EQ(counters.shapes.allocations, 4u);
}

TEST(PaintCounters, ShapeKinds) {
    PaintCounters counters = PaintCounters::for_pass({});
    counters.add_shape(PathShape{{{0, 0}, {1, 1}, {2, 2}}});
    counters.add_shape(BandShape{{{0, 1, 0}, {0, 1, 1}}});
    Mesh mesh;
    mesh.add_rect_with_uv({}, {}, Color::WHITE);
    counters.add_shape(Shape::mesh(mesh));
    counters.add_shape(PaintCallback{});
    // Three points of 8 bytes make 24.
    EXPECT_EQ(counters.path_shapes, (AllocCounter{ElementSize::mixed(), 1, 3, 24}));
    EXPECT_EQ(counters.band_shapes, (AllocCounter{ElementSize::mixed(), 1, 2, 24}));
    // The mesh holds two blocks, 6 indices of 4 bytes and 4 vertices of 20.
    EXPECT_EQ(counters.mesh_shapes, (AllocCounter{ElementSize::mixed(), 2, 10, 6 * 4 + 4 * 20}));
    EXPECT_EQ(counters.callbacks, 1u);
}

TEST(PaintCounters, PrimitivesCountMeshesOnly) {
    Mesh mesh;
    mesh.add_rect_with_uv({}, {}, Color::WHITE);
    std::vector<ClipPrimitive> primitives{{{}, mesh}, {{}, PaintCallback{}}, {{}, mesh}};
    PaintCounters counters = PaintCounters::for_pass({}).add_primitives(primitives);
    // The callback counts as a primitive but adds no vertices or indices, so those come from two
    // quads.
    EXPECT_EQ(counters.primitives.elements, 3u);
    EXPECT_EQ(counters.vertices, (AllocCounter{ElementSize::uniform(20), 2, 8, 160}));
    EXPECT_EQ(counters.indices, (AllocCounter{ElementSize::uniform(4), 2, 12, 48}));
}

}  // namespace
}  // namespace kestrine
