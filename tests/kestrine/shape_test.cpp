/*
 * Checks that Shape reports its kind correctly and that transform and translate move every point
 * and scale every length a shape carries. Each test builds a shape, applies a scale and a
 * translation, then reads the concrete struct back with std::get. A point p maps to p * scale +
 * translation, while radii, widths and ellipse axes take the scale alone. Meshes and galleys are
 * held by shared pointer, so the tests also compare pointers to see when a transform may leave the
 * shared data alone and when it has to work on a copy. The last two tests cover the textured quad
 * and colour scaling.
 */
#include "kestrine/src/shape.hpp"

#include "kestrine/src/text/text_layout_types.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

// kind() has to agree with the order of the alternatives in the variant, so reordering either the
// enum or the variant alone breaks this. A default-constructed Shape is the Noop kind.
TEST(ShapeKind, FollowsTheVariantOrder) {
    EXPECT_EQ(Shape().kind(), ShapeKind::Noop);
    EXPECT_EQ(Shape(RectShape{}).kind(), ShapeKind::Rect);
    EXPECT_EQ(Shape(TextShape{}).kind(), ShapeKind::Text);
    EXPECT_EQ(Shape(PaintCallback{}).kind(), ShapeKind::Callback);
    EXPECT_EQ(Shape(CubicBezierShape{}).kind(), ShapeKind::CubicBezier);
}

TEST(ShapeTransform, RectRadiiScaleWithClampAndTruncation) {
    // Radii are bytes, so the scaled value is clamped to 0..255 and its fraction dropped: 200 * 2
    // = 400 gives 255, 3 * 0.5 = 1.5 gives 1, 10 * -1 gives 0 and 7 * 1.5 = 10.5 gives 10.
    const std::tuple<uint8_t, float, uint8_t> cases[] = {{200, 2, 255}, {3, 0.5f, 1}, {10, -1, 0}, {7, 1.5f, 10}};
    for (auto [radius, scale, expected] : cases) {
        // The radius is widened to int because a uint8_t would be streamed as a character.
        SCOPED_TRACE(::testing::Message() << int{radius} << " x " << scale);
        Shape shape = RectShape{.rect = {{1, 2}, {3, 4}}, .corner_radius = CornerRadius::same(radius),
                                .stroke = {1, Color::WHITE}, .blur_width = 2};
        shape.transform({scale, {10, 20}});
        const auto& rect = std::get<RectShape>(shape.value);
        EXPECT_EQ(rect.corner_radius, CornerRadius::same(expected));
        // Scaling comes before translating: at scale 2 the corner (1, 2) lands on (12, 24).
        // Corners are not swapped for a negative scale, and unlike the radii the stroke and blur
        // widths are not clamped, so scale -1 gives a width of -1.
        EXPECT_EQ(rect.rect.min, (Point{1 * scale + 10, 2 * scale + 20}));
        EXPECT_EQ(rect.stroke.width, scale);
        EXPECT_EQ(rect.blur_width, 2 * scale);
    }
}

TEST(ShapeTransform, SharedMeshIsCopiedFirst) {
    Mesh mesh;
    mesh.add_rect_with_uv({{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, Color::WHITE);
    Shape shape = Shape::mesh(mesh);
    // This second owner forces the copy: the transform must not show through a pointer somebody
    // else still holds.
    std::shared_ptr<Mesh> other = std::get<Shape::Mesh>(shape.value).mesh;
    shape.transform({2, {5, 5}});
    EXPECT_EQ(other->vertices[3].pos, (Point{1, 1}));
    const auto& moved = *std::get<Shape::Mesh>(shape.value).mesh;
    // Vertex 3 is the quad's max corner, 1 * 2 + 5 = 7 on both axes. Its uv stays at (1, 1),
    // because texture coordinates do not move with the shape.
    EXPECT_EQ(moved.vertices[3].pos, (Point{7, 7}));
    EXPECT_EQ(moved.vertices[3].uv, (Point{1, 1}));
}

// Placing laid-out text or a ready mesh somewhere else moves its position only: the galley
// and the mesh stay shared, and what they paint is the same as after a real transform.
TEST(ShapeTransform, TranslationKeepsGalleysAndMeshesShared) {
    Mesh mesh;
    mesh.add_rect_with_uv({{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, Color::WHITE);
    Shape moved_mesh = Shape::mesh(mesh);
    const std::shared_ptr<Mesh> shared = std::get<Shape::Mesh>(moved_mesh.value).mesh;
    auto galley = std::make_shared<const text::Galley>();
    Shape moved_text = TextShape{.position = {5, 5}, .galley = galley, .underline = {1, Color::WHITE}};
    for (Shape* shape : {&moved_mesh, &moved_text}) {
        shape->translate({3, 4});
        // A transform with scale 1 counts as a plain move. The two steps add up to (3, 4) + (-1,
        // 1) = (2, 5), which becomes the mesh's offset and takes the text from (5, 5) to (7, 10).
        shape->transform({1, {-1, 1}});
    }
    const auto& placed = std::get<Shape::Mesh>(moved_mesh.value);
    EXPECT_EQ(placed.mesh, shared);
    EXPECT_EQ(placed.offset, (Vector{2, 5}));
    EXPECT_EQ(shared->vertices[3].pos, (Point{1, 1}));
    const auto& text = std::get<TextShape>(moved_text.value);
    EXPECT_EQ(text.galley, galley);
    EXPECT_EQ(text.position, (Point{7, 10}));
    EXPECT_EQ(text.underline.width, 1);

    // A later scaling applies the offset first, on a copy.
    moved_mesh.transform({2, {0, 0}});
    const auto& scaled = std::get<Shape::Mesh>(moved_mesh.value);
    EXPECT_EQ(scaled.offset, (Vector{0, 0}));
    // The vertex (1, 1) first takes the offset (2, 5) to become (3, 6), then doubles to (6, 12).
    // The offset has to return to zero, or it would be applied a second time when the mesh is
    // painted.
    EXPECT_EQ(scaled.mesh->vertices[3].pos, (Point{6, 12}));
    EXPECT_EQ(shared->vertices[3].pos, (Point{1, 1}));
}

TEST(ShapeTransform, EveryKindMovesItsPointsAndLengths) {
    // Points map to 2p + (1, -1), lengths only double. The circle's centre (1, 1) goes to (3, 1)
    // and its radius 3 to 6; an angle is neither and stays as it is.
    ScaleTranslate t{2, {1, -1}};
    Shape group = Shape::group({CircleShape{{1, 1}, 3, {}, {1, Color::WHITE}},
                                EllipseShape{{2, 2}, {3, 4}, {}, {1, Color::WHITE}, 0.5f},
                                Shape::line_segment({0, 0}, {1, 0}, {2, Color::WHITE}),
                                PathShape{{{1, 2}}, true, {}, {3, {}, StrokeKind::Inside}},
                                QuadraticBezierShape{{{{0, 0}, {1, 1}, {2, 0}}}},
                                PaintCallback{{{0, 0}, {1, 1}}, nullptr},
                                TextShape{.position = {5, 5}, .underline = {1, Color::WHITE}}});
    // Transforming the group has to reach each child in place. The paint callback has a null
    // object, so its rectangle must be mapped without touching that object.
    group.transform(t);
    const auto& shapes = std::get<Shape::Group>(group.value).shapes;
    const auto& circle = std::get<CircleShape>(shapes[0].value);
    EXPECT_EQ(circle.center, (Point{3, 1}));
    EXPECT_EQ(circle.radius, 6);
    EXPECT_EQ(circle.stroke.width, 2);
    const auto& ellipse = std::get<EllipseShape>(shapes[1].value);
    EXPECT_EQ(ellipse.radius, (Vector{6, 8}));
    EXPECT_EQ(ellipse.angle, 0.5f);
    EXPECT_EQ(std::get<Shape::LineSegment>(shapes[2].value).points[1], (Point{3, -1}));
    EXPECT_EQ(std::get<Shape::LineSegment>(shapes[2].value).stroke.width, 4);
    const auto& path = std::get<PathShape>(shapes[3].value);
    EXPECT_EQ(path.points[0], (Point{3, 3}));
    EXPECT_EQ(path.stroke.width, 6);
    EXPECT_TRUE(path.closed);
    EXPECT_EQ(std::get<QuadraticBezierShape>(shapes[4].value).points[1], (Point{3, 1}));
    EXPECT_EQ(std::get<PaintCallback>(shapes[5].value).rect, (Rectangle{{1, -1}, {3, 1}}));
    const auto& text = std::get<TextShape>(shapes[6].value);
    EXPECT_EQ(text.position, (Point{11, 9}));
    EXPECT_EQ(text.underline.width, 2);
}

TEST(TexturedRect, OneQuadWithTheTexture) {
    Shape shape = Shape::textured_rect(TextureId::user(4), {{0, 0}, {8, 8}}, {{0, 0}, {1, 1}}, Color::WHITE);
    const auto& mesh = *std::get<Shape::Mesh>(shape.value).mesh;
    EXPECT_EQ(mesh.texture, TextureId::user(4));
    // Vertices run min, top right, bottom left, max, and the two triangles share the diagonal from
    // 1 to 2. Vertex 1 being top right is why its uv is (1, 0).
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(mesh.vertices[1].uv, (Point{1, 0}));
}

TEST(ColorScaling, TruncatesAfterAddingAHalf) {
    // Alpha is scaled like the other channels. 50 * 0.25 = 12.5 becomes 13 after the half is
    // added, and 255 * 0.25 = 63.75 becomes 64.
    EXPECT_EQ((Color{200, 100, 50, 255}.scaled(0.25f)), (Color{50, 25, 13, 64}));
    EXPECT_EQ((Color{200, 100, 50, 255}.scaled(2)), (Color{255, 200, 100, 255}));
    EXPECT_EQ((Color{200, 100, 50, 255}.scaled(-1)), Color::TRANSPARENT);
    // Zero times infinity is NaN, so the red channel checks that NaN ends up as 0, while the other
    // channels are clamped up from minus infinity.
    EXPECT_EQ((Color{0, 100, 50, 255}.scaled(-INFINITY)), Color::TRANSPARENT);
}

}  // namespace
}  // namespace kestrine
