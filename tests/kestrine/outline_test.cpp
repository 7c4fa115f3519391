/*
 * These tests follow a shape from its points to triangles. An Outline first turns the points into
 * positions with normals, and the first group of tests checks those normals and the point counts.
 * The tessellator then moves points along the normals to build stroke, fill and feathered fringe,
 * which the later tests measure through vertex counts, positions and colours. Helper functions
 * paint an outline into a fresh mesh or take the box around the vertices of one colour. An outline
 * must be cleared before it is used for another shape, since pushes add to it.
 */
#include "kestrine/src/outline.hpp"

#include <gtest/gtest.h>

#include "tests/kestrine/support/mesh_checks.hpp"

namespace kestrine {
namespace {

using testing::triangle_count;
using testing::well_formed;

// The three unequal channels let a fade be checked in each of them.
const Color RED{200, 100, 50, 255};
const Color BLUE{0, 0, 255, 255};

// The corners run clockwise on a screen whose y axis points down, the order in which loop normals
// point outward.
std::vector<Point> square(float size) { return {{0, 0}, {size, 0}, {size, size}, {0, size}}; }

PathStroke solid(float width, Color color, StrokeKind kind) { return {width, ColorMode::solid(color), kind}; }

TEST(Outline, PolylineRightAngleGetsOneMiterPoint) {
    Outline outline;
    const Point right[] = {{0, 0}, {10, 0}, {10, 10}};
    outline.push_polyline(right);
    ASSERT_EQ(outline.size(), 3u);
    EXPECT_EQ(outline.points()[0].normal, (Vector{0, -1}));
    // The edge normals (0, -1) and (1, 0) meet in (1, -1). It is longer than 1 so that moving the
    // corner along it by d shifts both edges by d.
    EXPECT_EQ(outline.points()[1].normal, (Vector{1, -1}));
    EXPECT_EQ(outline.points()[2].normal, (Vector{1, 0}));

    outline.clear();
    // The path almost turns back on itself here. One miter point would reach very far, so the
    // corner becomes two points and the count rises from 3 to 4.
    const Point sharp[] = {{0, 0}, {10, 0}, {0, 1}};
    outline.push_polyline(sharp);
    EXPECT_EQ(outline.size(), 4u);
}

TEST(Outline, PolylineDuplicatePointBorrowsTheNeighbouringNormal) {
    Outline outline;
    // The segment between the equal points has no length and so no direction of its own to take a
    // normal from.
    const Point points[] = {{0, 0}, {10, 0}, {10, 0}, {20, 0}};
    outline.push_polyline(points);
    ASSERT_EQ(outline.size(), 4u);
    for (const OutlinePoint& p : outline.points()) EXPECT_EQ(p.normal, (Vector{0, -1}));
}

TEST(Outline, LoopNeverAddsPoints) {
    Outline outline;
    // The tip at (100, 1) is a very sharp corner, yet in a loop it remains one point.
    const Point needle[] = {{0, 0}, {100, 1}, {0, 2}};
    outline.push_loop(needle);
    EXPECT_EQ(outline.size(), 3u);
    // Clockwise square: normals point outward with miter length sqrt(2).
    outline.clear();
    outline.push_loop(square(10));
    EXPECT_EQ(outline.points()[0].normal, (Vector{-1, -1}));
    EXPECT_EQ(outline.points()[2].normal, (Vector{1, 1}));
}

TEST(Outline, CirclePointCountsFollowTheRadius) {
    // Each count is the number of segments plus one, because the last point repeats the first:
    // radius 2 gives 8 + 1. Radii 2 and 5 still belong to the coarser step, while 18 and 50
    // already belong to the finer one.
    const std::pair<float, size_t> cases[] = {{2, 9}, {2.5f, 17}, {5, 17}, {17.9f, 33}, {18, 65}, {49.9f, 65}, {50, 129}};
    for (auto [radius, count] : cases) {
        SCOPED_TRACE(radius);
        Outline outline;
        outline.push_circle({1, 1}, radius);
        ASSERT_EQ(outline.size(), count);
        EXPECT_EQ(outline.points().front().pos, (Point{1 + radius, 1}));
        EXPECT_EQ(outline.points().front().pos, outline.points().back().pos);
        // The angle grows toward +y (clockwise on screen).
        EXPECT_GT(outline.points()[1].pos.y, 1);
    }
}

TEST(OutlineDeathTest, FewerThanTwoPointsStops) {
    Outline outline;
    const Point one[] = {{0, 0}};
    EXPECT_DEATH(outline.push_polyline(one), "A path needs at least two points, but got 1");
    EXPECT_DEATH(outline.push_loop(std::span<const Point>()), "A path needs at least two points, but got 0");
}

struct Counts {
    size_t vertices;
    size_t triangles;
};

// The closed flag picks how the outline is built and is also passed to the tessellator, so the two
// agree. Each mesh is checked for being well formed before it is counted.
Counts paint(std::vector<Point> points, bool closed, PathStroke stroke, Color fill, float feathering) {
    Outline outline;
    if (closed) {
        outline.push_loop(points);
    } else {
        outline.push_polyline(points);
    }
    Mesh mesh;
    tessellator::paint_outline(outline, closed, stroke, fill, feathering, tessellator::fan(), mesh);
    EXPECT_TRUE(well_formed(mesh));
    return {mesh.vertices.size(), triangle_count(mesh)};
}

TEST(PaintOutline, VertexAndTriangleCountsPerVariant) {
    struct Case {
        const char* name;
        bool closed;
        float width;
        Color fill;
        float feathering;
        // With feathering, a thick stroke has four vertices per point and six triangles per edge:
        // 4 * 4 = 16 and 4 * 6 = 24 for the square. A thin one has three vertices per point and
        // four triangles per edge. An open line of 4 points has 3 edges, plus two triangles per
        // cap when thick or one when thin.
        Counts expected;  // for a square (n = 4) or an open polyline of 4 points
    };
    const Color none = Color::TRANSPARENT;
    // Filling the square adds 4 - 2 = 2 triangles. A feathered stroke lends its vertices to the
    // fill, so the vertex count stays at 16 or 12, while without feathering the fill brings 4 of
    // its own.
    const Case cases[] = {
        {"thick closed filled", true, 2, BLUE, 1, {16, 24 + 2}},
        {"thick closed unfilled", true, 2, none, 1, {16, 24}},
        {"thick open", false, 2, none, 1, {16, 2 + 3 * 6 + 2}},
        {"thin closed filled", true, 0.5f, BLUE, 1, {12, 16 + 2}},
        {"thin open", false, 0.5f, none, 1, {12, 12 + 2}},
        {"width 0.9 is thin", true, 0.9f, none, 1, {12, 16}},
        {"width 0.91 is thick", true, 0.91f, none, 1, {16, 24}},
        {"unfeathered closed", true, 2, none, 0, {8, 8}},
        {"unfeathered open", false, 2, none, 0, {8, 6}},
        {"unfeathered closed filled", true, 2, BLUE, 0, {8 + 4, 8 + 2}},
        {"fill only, feathered", true, 0, BLUE, 1, {8, 8 + 2}},
        {"fill only, unfeathered", true, 0, BLUE, 0, {4, 2}},
        {"nothing visible", true, 0, none, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point> points = c.closed ? square(10) : std::vector<Point>{{0, 0}, {10, 0}, {20, 5}, {30, 0}};
        Counts got = paint(points, c.closed, solid(c.width, RED, StrokeKind::Middle), c.fill, c.feathering);
        EXPECT_EQ(got.vertices, c.expected.vertices);
        EXPECT_EQ(got.triangles, c.expected.triangles);
    }
}

TEST(PaintOutline, OpenTwoPointThickStrokeHasBothCaps) {
    Counts got = paint({{0, 0}, {10, 0}}, false, solid(3, RED, StrokeKind::Middle), Color::TRANSPARENT, 1);
    EXPECT_EQ(got.vertices, 8u);
    // One edge gives 6 triangles and the two caps give 2 each.
    EXPECT_EQ(got.triangles, 10u);

    Outline outline;
    outline.push_segment({0, 0}, {10, 0});
    Mesh mesh;
    tessellator::paint_outline(outline, false, solid(3, RED, StrokeKind::Middle), Color::TRANSPARENT, 1,
                               tessellator::fan(), mesh);
    // Outer vertices are pushed one fringe back beyond the ends and are transparent.
    EXPECT_EQ(mesh.vertices[0].pos, (Point{-1, -2}));
    EXPECT_EQ(mesh.vertices[0].color, Color::TRANSPARENT);
    // Half the width is 1.5, and the fringe of 1 is centred on that edge, so full colour ends at 1
    // and transparency is reached at 2.
    EXPECT_EQ(mesh.vertices[1].pos, (Point{0, -1}));
    EXPECT_EQ(mesh.vertices[1].color, RED);
    EXPECT_EQ(mesh.vertices[7].pos, (Point{11, 2}));
    EXPECT_EQ(mesh.vertices[0].uv, WHITE_UV);
}

TEST(PaintOutline, ThinStrokeFadesInsteadOfThinning) {
    Outline outline;
    outline.push_segment({0, 0}, {10, 0});
    Mesh mesh;
    tessellator::paint_outline(outline, false, solid(0.5f, RED, StrokeKind::Middle), Color::TRANSPARENT, 1,
                               tessellator::fan(), mesh);
    ASSERT_EQ(mesh.vertices.size(), 6u);
    // The width is half the feathering, so the colour is halved: 200 becomes 100, and alpha 127.5
    // rounds to 128.
    EXPECT_EQ(mesh.vertices[1].color, (Color{100, 50, 25, 128}));
    EXPECT_EQ(mesh.vertices[0].color, Color::TRANSPARENT);
    // Open ends fade too: the fringe vertices are pushed one fringe back beyond them.
    EXPECT_EQ(mesh.vertices[0].pos, (Point{-1, -1}));
    // The coloured vertex lies on the line itself, with a transparent one a full fringe away on
    // either side.
    EXPECT_EQ(mesh.vertices[1].pos, (Point{0, 0}));
    EXPECT_EQ(mesh.vertices[2].pos, (Point{-1, 1}));
    EXPECT_EQ(mesh.vertices[5].pos, (Point{11, 1}));
}

// The colour must match exactly, which keeps faded fringe vertices out of the box. Without a match
// the result is the empty rectangle.
Rectangle colored_bounds(const Mesh& mesh, Color color) {
    Rectangle box = Rectangle::nothing();
    for (const Vertex& v : mesh.vertices) {
        if (v.color == color) box.extend_with(v.pos);
    }
    return box;
}

TEST(PaintOutline, WindingIsFixedOnlyWhenFilled) {
    const std::vector<Point> counter_clockwise{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    const Rectangle inside{{0, 0}, {10, 10}};
    for (bool filled : {true, false}) {
        SCOPED_TRACE(filled ? "filled" : "unfilled");
        Outline outline;
        outline.push_loop(counter_clockwise);
        Mesh mesh;
        tessellator::paint_outline(outline, true, solid(2, RED, StrokeKind::Inside),
                                   filled ? BLUE : Color::TRANSPARENT, 1, tessellator::fan(), mesh);
        Rectangle stroke = colored_bounds(mesh, RED);
        if (filled) {
            // The stroke takes up 0 to 2 inward from the path, and half a fringe moves its
            // coloured outer edge in to 0.5.
            EXPECT_EQ(stroke, (Rectangle{{0.5f, 0.5f}, {9.5f, 9.5f}}));
        } else {
            // The normals of a counter-clockwise outline point inward, so "inside" is outside.
            EXPECT_EQ(stroke, (Rectangle{{-1.5f, -1.5f}, {11.5f, 11.5f}}));
            // The coloured edges lie 0.5 and 1.5 beyond the path, so a coloured vertex from either
            // one is outside the square.
            EXPECT_FALSE(inside.contains(mesh.vertices[1].pos));
        }
    }
}

TEST(PaintOutline, StrokeKindsPlaceTheStroke) {
    // Feathering is 0 in this test, so the boxes show the bare stroke: a width of 4 reaches 0, 2
    // or 4 beyond the path.
    const std::pair<StrokeKind, Rectangle> cases[] = {
        {StrokeKind::Inside, {{0, 0}, {20, 20}}},
        {StrokeKind::Middle, {{-2, -2}, {22, 22}}},
        {StrokeKind::Outside, {{-4, -4}, {24, 24}}},
    };
    for (auto [kind, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        Outline outline;
        outline.push_loop(square(20));
        Mesh mesh;
        tessellator::paint_outline(outline, true, solid(4, RED, kind), BLUE, 0, tessellator::fan(), mesh);
        EXPECT_EQ(colored_bounds(mesh, RED), expected);
    }
}

TEST(PaintOutline, TransparentStrokeShrinksTheFill) {
    Outline outline;
    outline.push_loop(square(20));
    Mesh mesh;
    tessellator::paint_outline(outline, true, solid(4, Color::TRANSPARENT, StrokeKind::Inside), BLUE, 0,
                               tessellator::fan(), mesh);
    // The stroke draws nothing but still takes its 4 units on each side, which leaves 4 to 16 for
    // the fill.
    EXPECT_EQ(mesh.bounds(), (Rectangle{{4, 4}, {16, 16}}));
    EXPECT_EQ(triangle_count(mesh), 2u);
}

TEST(PaintOutline, FillOnlyIsFeatheredHalfAFringeEachWay) {
    Outline outline;
    outline.push_loop(square(10));
    Mesh mesh;
    tessellator::paint_outline(outline, true, PathStroke::none(), BLUE, 1, tessellator::fan(), mesh);
    // Colour is full 0.5 inside the path and gone 0.5 outside, so the middle of the fade falls on
    // the path.
    EXPECT_EQ(colored_bounds(mesh, BLUE), (Rectangle{{0.5f, 0.5f}, {9.5f, 9.5f}}));
    EXPECT_EQ(colored_bounds(mesh, Color::TRANSPARENT), (Rectangle{{-0.5f, -0.5f}, {10.5f, 10.5f}}));
}

TEST(PaintOutline, UvColorModeSeesTheStrokeBox) {
    std::vector<Rectangle> boxes;
    auto function = std::make_shared<const ColorMode::UvFunction>([&](const Rectangle& box, Point p) {
        boxes.push_back(box);
        return p.x < 5 ? RED : BLUE;
    });
    Outline outline;
    outline.push_segment({0, 0}, {10, 0});
    Mesh mesh;
    tessellator::paint_outline(outline, false, {2, ColorMode::uv(function), StrokeKind::Middle},
                               Color::TRANSPARENT, 1, tessellator::fan(), mesh);
    ASSERT_FALSE(boxes.empty());
    // The box is the segment grown by 2 on each side; the bare line would have no height to map
    // colours across.
    EXPECT_EQ(boxes.front(), (Rectangle{{-2, -2}, {12, 2}}));
    // Vertex 1 belongs to the start at x 0 and vertex 5 to the end at x 10, on either side of the
    // limit at 5.
    EXPECT_EQ(mesh.vertices[1].color, RED);
    EXPECT_EQ(mesh.vertices[5].color, BLUE);
}

TEST(FillConvexOutline, NeedsThreePointsAndAColour) {
    Outline outline;
    // Two points enclose no area, so the mesh must stay empty even with a visible colour.
    outline.push_segment({0, 0}, {10, 0});
    Mesh mesh;
    tessellator::fill_convex_outline(outline, BLUE, 1, tessellator::fan(), mesh);
    EXPECT_TRUE(mesh.is_empty());
    outline.clear();
    outline.push_loop(square(10));
    tessellator::fill_convex_outline(outline, Color::TRANSPARENT, 1, tessellator::fan(), mesh);
    EXPECT_TRUE(mesh.is_empty());
}

TEST(FanTriangulator, FansFromTheFirstVertexWithStride) {
    Mesh mesh;
    tessellator::fan_triangulator(mesh, 10, 3, 4);
    // The arguments are first vertex, stride and vertex count, so the fan uses vertices 10, 13, 16
    // and 19. The stride lets a fill pick its vertices out of a stroke's.
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{10, 13, 16, 10, 16, 19}));
    // Two vertices make no triangle, so the six indices from before remain.
    tessellator::fan_triangulator(mesh, 0, 1, 2);
    EXPECT_EQ(mesh.indices.size(), 6u);
}

}  // namespace
}  // namespace kestrine
