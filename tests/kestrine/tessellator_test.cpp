/*
 * Checks the triangles the tessellator emits for single shapes, then how tessellate_shapes turns a
 * list of clipped shapes into primitives. make() gives a tessellator with a one-pixel fringe
 * unless a test turns feathering off; filled edges then have opaque vertices half a pixel inside
 * and transparent ones half a pixel outside. Tests address vertices by index, so they depend on
 * the emission order: four vertices per point for a thick stroke, three for a thin one. Where
 * positions alone do not show what is painted, helpers sample the triangles' alpha at given
 * points. The last test checks that recycled mesh buffers leave the output unchanged.
 */
#include "kestrine/src/tessellator.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "kestrine/src/log.hpp"
#include "kestrine/src/mesh_reuse.hpp"
#include "tests/kestrine/support/mesh_checks.hpp"

namespace kestrine {
namespace tessellator_test {

using testing::triangle_count;
using testing::well_formed;

// Both are opaque, so colored_bounds can pick out stroke or fill vertices by exact colour and
// leave the transparent fringe aside.
const Color RED{200, 100, 50, 255};
const Color BLUE{0, 0, 255, 255};

// The discs of the font atlas: radius 0.5, then 2^(m/2 - 1) up to 8.
std::vector<PreparedDisc> atlas_discs() {
    std::vector<PreparedDisc> discs;
    float x = 0;
    for (float r : {0.5f, 0.70710677f, 1.0f, 1.4142135f, 2.0f, 2.828427f, 4.0f, 5.656854f, 8.0f}) {
        // The side is odd and leaves a margin around the disc: r = 2 gives 2 * ceil(2.5) + 1 = 7
        // texels.
        float w = 2 * std::ceil(r + 0.5f) + 1;
        discs.push_back({{{x / 256, 0}, {(x + w) / 256, w / 64}}, r, w});
        // One empty texel separates neighbouring discs.
        x += w + 1;
    }
    return discs;
}

Tessellator make(TessellationOptions options = {}, float ppp = 1) {
    // The texture size has to match the 256 and 64 that atlas_discs divides by, or the uv
    // rectangles would mean other texels.
    return Tessellator(ppp, options, {256, 64}, atlas_discs());
}

Rectangle colored_bounds(const Mesh& mesh, Color color) {
    // Starts from the empty rectangle, so the result is still Rectangle::nothing() when no vertex
    // has exactly this colour. Tests use that to show a colour is absent.
    Rectangle box = Rectangle::nothing();
    for (const Vertex& v : mesh.vertices) {
        if (v.color == color) box.extend_with(v.pos);
    }
    return box;
}

Point midpoint(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// The centre line of a two-point thick stroke: the middle of its two inner vertices.
std::pair<Point, Point> stroked_ends(const Mesh& mesh) {
    // Each point of a thick stroke emits outer, inner, inner, outer, so the inner pairs are 1, 2
    // and 5, 6. The mesh must hold eight vertices, which callers assert first.
    return {midpoint(mesh.vertices[1].pos, mesh.vertices[2].pos), midpoint(mesh.vertices[5].pos, mesh.vertices[6].pos)};
}

TEST(LineSegment, SnapsAxisAlignedSegmentsToPixels) {
    struct Case {
        const char* name;
        Point a, b;
        float width;
        Point expected_a, expected_b;
    };
    // Across the line, the width decides: y = 5.2 goes to the pixel centre 5.5 for an odd width
    // and to the pixel edge 5 for an even one, so both sides of the stroke fall on pixel edges.
    // Along the line, ends go to pixel centres whatever the width: 10.3 to 10.5 and 20.7 to 20.5.
    const Case cases[] = {
        {"horizontal, odd width on pixel centres", {10.3f, 5.2f}, {20.7f, 5.2f}, 1, {10.5f, 5.5f}, {20.5f, 5.5f}},
        {"horizontal, even width on pixel edges", {10.3f, 5.2f}, {20.7f, 5.2f}, 2, {10.5f, 5}, {20.5f, 5}},
        {"horizontal, drawn right to left", {20.7f, 5.2f}, {10.3f, 5.2f}, 3, {20.5f, 5.5f}, {10.5f, 5.5f}},
        {"vertical", {5.2f, 10.3f}, {5.2f, 20.7f}, 1, {5.5f, 10.5f}, {5.5f, 20.5f}},
        {"diagonal is never snapped", {10.3f, 5.2f}, {20.7f, 6.2f}, 1, {10.3f, 5.2f}, {20.7f, 6.2f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tessellator tessellator = make();
        Mesh mesh;
        tessellator.tessellate_line_segment(c.a, c.b, {c.width, RED}, mesh);
        // Two points of four vertices each. stroked_ends would read past the end of a smaller
        // mesh.
        ASSERT_EQ(mesh.vertices.size(), 8u);
        auto [a, b] = stroked_ends(mesh);
        EXPECT_FLOAT_EQ(a.x, c.expected_a.x);
        EXPECT_FLOAT_EQ(a.y, c.expected_a.y);
        EXPECT_FLOAT_EQ(b.x, c.expected_b.x);
        EXPECT_FLOAT_EQ(b.y, c.expected_b.y);
    }
}

// The alpha triangle `t` (its first index) gives a sample at `p` strictly inside it.
std::optional<float> alpha_inside(const Mesh& mesh, size_t t, Point p) {
    const Vertex& a = mesh.vertices[mesh.indices[t]];
    const Vertex& b = mesh.vertices[mesh.indices[t + 1]];
    const Vertex& c = mesh.vertices[mesh.indices[t + 2]];
    // Twice the signed area. The weights below are divided by it with its sign, so either winding
    // gives positive weights for a point inside.
    float area = (b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (b.pos.y - a.pos.y) * (c.pos.x - a.pos.x);
    // A collapsed triangle covers nothing, and dividing by its area would give huge or NaN
    // weights.
    if (std::abs(area) < 1e-9f) return std::nullopt;
    float w0 = ((b.pos.x - p.x) * (c.pos.y - p.y) - (b.pos.y - p.y) * (c.pos.x - p.x)) / area;
    float w1 = ((c.pos.x - p.x) * (a.pos.y - p.y) - (c.pos.y - p.y) * (a.pos.x - p.x)) / area;
    float w2 = 1 - w0 - w1;
    // A point on an edge or a corner counts as outside. Which neighbour owns an edge is up to the
    // rasteriser, so callers must not rely on samples placed there.
    if (w0 > 1e-6f && w1 > 1e-6f && w2 > 1e-6f) return w0 * a.color.a + w1 * b.color.a + w2 * c.color.a;
    return std::nullopt;
}

// The alpha a pixel-centre sample at `p` gets from the triangle strictly around it, 0 if none.
float alpha_strictly_at(const Mesh& mesh, Point p) {
    // The first triangle around p decides, even if others overlap it there. Adding 2 to t instead
    // of subtracting it from the unsigned size keeps the loop right for an empty mesh.
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (const std::optional<float> alpha = alpha_inside(mesh, t, p)) return *alpha;
    }
    return 0;
}

// Snapped ends sit on pixel centres. A stroke thinner than the fringe must not end there
// with a hard edge: which side of it the sample falls would be up to the rasteriser (GL
// dropped the top and right ends of the sidebar's "+" at 80 %, the software one kept both).
TEST(LineSegment, ThinSnappedEndsFadeInsteadOfEndingOnAPixelCentre) {
    struct Case {
        const char* name;
        float ppp;
        Point a, b;
        float width;
    };
    // Each width is below one pixel once scaled: 1.04 * 0.8 = 0.832, 0.5 * 1 = 0.5 and 0.4 * 1.5 =
    // 0.6. That selects the thin form of the stroke.
    const Case cases[] = {
        {"plus icon's vertical stroke at 80 %", 0.8f, {318.75f, 362.525f}, {318.75f, 369.725f}, 1.04f},
        {"plus icon's horizontal stroke at 80 %", 0.8f, {315.15f, 366.125f}, {322.35f, 366.125f}, 1.04f},
        {"horizontal, drawn right to left", 1, {20.7f, 5.2f}, {10.3f, 5.2f}, 0.5f},
        {"vertical, drawn upwards at 150 %", 1.5f, {7.1f, 30.2f}, {7.1f, 12.9f}, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tessellator tessellator = make({}, c.ppp);
        Mesh mesh;
        tessellator.tessellate_line_segment(c.a, c.b, {c.width, RED}, mesh);
        ASSERT_TRUE(well_formed(mesh));
        ASSERT_EQ(mesh.vertices.size(), 6u);  // the thin form: a centre line between two fringes
        // With three vertices per point, the middle ones are 1 and 4.
        const Point ends[2] = {mesh.vertices[1].pos, mesh.vertices[4].pos};
        const float alpha = mesh.vertices[1].color.a;
        // Without this the relative tolerances below would shrink to zero and a fully transparent
        // stroke could pass.
        ASSERT_GT(alpha, 0);
        const float length = std::hypot(ends[1].x - ends[0].x, ends[1].y - ends[0].y);
        // Unit vector from the first end to the last. Turned by a quarter it also gives the
        // sideways direction used to leave the centre line.
        const Vector along{(ends[1].x - ends[0].x) / length, (ends[1].y - ends[0].y) / length};
        const float step = 0.01f / c.ppp;    // a hundredth of a pixel
        const float fringe = 1.0f / c.ppp;  // one pixel
        for (int e = 0; e < 2; ++e) {
            SCOPED_TRACE(e == 0 ? "first end" : "last end");
            // A hair off the centre line, which is an edge shared by two triangles.
            const Point end = ends[e] + Vector{-along.y, along.x} * (0.003f / c.ppp);
            // The end is a pixel centre: snapped there.
            EXPECT_NEAR(ends[e].x * c.ppp - std::floor(ends[e].x * c.ppp), 0.5f, 1e-3f);
            EXPECT_NEAR(ends[e].y * c.ppp - std::floor(ends[e].y * c.ppp), 0.5f, 1e-3f);
            // Points away from the stroke at either end, so the same three samples serve both.
            const Vector out = e == 0 ? -along : along;
            // A fade over one pixel loses about 1 % of the alpha in a hundredth of a pixel, and
            // the sideways shift about 0.3 % more, so 3 % is enough room. A hard edge would read 0
            // on the outer side of the end.
            EXPECT_NEAR(alpha_strictly_at(mesh, end - out * step), alpha, alpha * 0.03f);
            EXPECT_NEAR(alpha_strictly_at(mesh, end + out * step), alpha, alpha * 0.03f);
            // Just past one full pixel the fade must be over, so the end does not grow further
            // than its fringe.
            EXPECT_EQ(alpha_strictly_at(mesh, end + out * (fringe + step)), 0);
        }
    }
}

TEST(LineSegment, ShortVerticalIsAlsoSnappedAsHorizontalWhenItsEndsMeet) {
    Tessellator tessellator = make();
    Mesh mesh;
    // Both y values, 10.3 and 10.4, lie in pixel row 10 and snap to its centre, 10.5. The ends
    // then meet at (5.5, 10.5), yet the stroke still emits its eight vertices.
    tessellator.tessellate_line_segment({5.2f, 10.3f}, {5.2f, 10.4f}, {1, RED}, mesh);
    ASSERT_EQ(mesh.vertices.size(), 8u);
    auto [a, b] = stroked_ends(mesh);
    EXPECT_EQ(a, (Point{5.5f, 10.5f}));
    EXPECT_EQ(b, (Point{5.5f, 10.5f}));
}

TEST(LineSegment, InvisibleStrokesDrawNothingEvenWithoutCulling) {
    // Culling is off, so an empty mesh can only come from the check for zero width or a
    // transparent colour.
    Tessellator tessellator = make({.coarse_tessellation_culling = false});
    Mesh mesh;
    tessellator.tessellate_line_segment({0, 0}, {10, 0}, {0, RED}, mesh);
    tessellator.tessellate_line_segment({0, 0}, {10, 0}, {2, Color::TRANSPARENT}, mesh);
    EXPECT_TRUE(mesh.is_empty());
}

TEST(Path, OpenPathIsNeverFilledAndCulledPathsDrawNothing) {
    Tessellator tessellator = make();
    tessellator.set_clip_rect({{0, 0}, {100, 100}});
    PathShape path{{{10, 10}, {50, 10}, {50, 50}}, false, BLUE, {2, ColorMode::solid(RED), StrokeKind::Middle}};
    Mesh mesh;
    tessellator.tessellate_path(path, mesh);
    // Three points of four vertices each. The two segments take six triangles apiece and the two
    // end caps two apiece: 12 + 4 = 16.
    EXPECT_EQ(mesh.vertices.size(), 12u);
    EXPECT_EQ(triangle_count(mesh), 16u);
    // The path has a fill colour, but it is open, so no vertex may carry it.
    EXPECT_EQ(colored_bounds(mesh, BLUE), Rectangle::nothing());

    // Both points lie beyond the clip's far corner at (100, 100).
    path.points = {{200, 200}, {300, 200}};
    Mesh culled;
    tessellator.tessellate_path(path, culled);
    EXPECT_TRUE(culled.is_empty());
}

TEST(Circle, SmallFilledCirclesUseAPreRenderedDisc) {
    Tessellator tessellator = make();
    Mesh mesh;
    tessellator.tessellate_circle({{10, 10}, 2, RED, {}}, mesh);
    ASSERT_EQ(mesh.vertices.size(), 4u);
    // The factor leaves room for scaling the disc down: 2 * 1.19 = 2.38 is more than the radius 2
    // disc at index 4 offers, so index 5 is taken.
    const PreparedDisc disc = atlas_discs()[5];  // radius 2.83, the first >= 2 * 2^(1/4)
    EXPECT_EQ(mesh.vertices[0].uv, disc.uv.min);
    EXPECT_EQ(mesh.vertices[3].uv, disc.uv.max);
    // The quad covers the whole texture cell, margin included, so it is larger than the circle.
    // With w = 9 and r = 2.83, half a side is 2 * 9 / 2.83 / 2 = 3.18.
    float half = 2 * disc.w / disc.r * 0.5f;
    EXPECT_FLOAT_EQ(mesh.vertices[0].pos.x, 10 - half);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));

    Mesh stroked;
    tessellator.tessellate_circle({{10, 10}, 2, RED, {1, BLUE}}, stroked);
    // The stroke is an outline of nine points with four vertices each, added after the disc's
    // quad.
    EXPECT_EQ(stroked.vertices.size(), 4u + 9 * 4);  // disc, then the stroke alone

    Mesh large;
    tessellator.tessellate_circle({{10, 10}, 7, RED, {}}, large);
    // Radius 7 would need a disc of 7 * 1.19 = 8.32, beyond the largest one of 8. The circle
    // becomes a path instead: 33 points, each with an inner and a fringe vertex.
    EXPECT_EQ(large.vertices.size(), 33u * 2);
}

TEST(Ellipse, PointsPerQuarterFollowTheLargerRadius) {
    // Eight points a quarter are enough for radii 10 and 100, and radius 400 gets 25. The other
    // radius stays at 10, so only the larger one can cause the difference.
    const std::pair<float, size_t> cases[] = {{100, 32}, {400, 100}, {10, 32}};
    for (auto [rx, points] : cases) {
        SCOPED_TRACE(rx);
        // Without feathering each outline point is exactly one vertex, so the count and the
        // quarter indices can be checked directly.
        Tessellator tessellator = make({.feathering = false});
        Mesh mesh;
        tessellator.tessellate_ellipse({{0, 0}, {rx, 10}, BLUE, {}, 0}, mesh);
        ASSERT_EQ(mesh.vertices.size(), points);
        EXPECT_EQ(mesh.vertices[0].pos, (Point{rx, 0}));
        EXPECT_EQ(mesh.vertices[points / 4].pos, (Point{0, 10}));
        EXPECT_EQ(mesh.vertices[points / 2].pos, (Point{-rx, 0}));
    }
}

TEST(Ellipse, RotationTurnsThePointsAboutTheCentre) {
    Tessellator tessellator = make({.feathering = false});
    Mesh mesh;
    tessellator.tessellate_ellipse({{5, 5}, {20, 10}, BLUE, {}, 1.5707964f}, mesh);
    // Vertex 0 starts at (20, 0) from the centre. A quarter turn takes it to (0, 20), and adding
    // the centre (5, 5) gives (5, 25).
    EXPECT_NEAR(mesh.vertices[0].pos.x, 5, 1e-4);
    EXPECT_NEAR(mesh.vertices[0].pos.y, 25, 1e-4);
}

TEST(Rect, ThinRectanglesAreDrawnAsLines) {
    Tessellator tessellator = make();
    Mesh mesh;
    // One unit wide, so it is drawn as a line along its middle, x = 10.5. Its ends at y = 0 and y
    // = 20 move to the centres of the first and last pixel inside, 0.5 and 19.5.
    tessellator.tessellate_rect({.rect = {{10, 0}, {11, 20}}, .fill = RED}, mesh);
    ASSERT_EQ(mesh.vertices.size(), 8u);  // a two-point stroke
    auto [a, b] = stroked_ends(mesh);
    // The ends are snapped to pixel centres like any axis-aligned line.
    EXPECT_EQ(a, (Point{10.5f, 0.5f}));
    EXPECT_EQ(b, (Point{10.5f, 19.5f}));
    EXPECT_EQ(mesh.vertices[1].color, RED);
}

TEST(Rect, MiddleStrokeRoundsToPixelCentresOrEdges) {
    const std::pair<float, Rectangle> cases[] = {
        {1, {{10.5f, 10.5f}, {20.5f, 20.5f}}},  // odd width: edges on x.5
        {2, {{9.5f, 9.5f}, {21.5f, 21.5f}}},    // even width: rect on whole pixels, stroke covers 9..11
    };
    for (auto [width, expected] : cases) {
        SCOPED_TRACE(width);
        Tessellator tessellator = make();
        Mesh mesh;
        tessellator.tessellate_rect(
            {.rect = {{10.2f, 10.3f}, {20.7f, 20.6f}}, .stroke = {width, RED}, .stroke_kind = StrokeKind::Middle},
            mesh);
        EXPECT_TRUE(well_formed(mesh));
        // Red vertices lie half a fringe inside the stroke's outer edge. For width 2 the rectangle
        // snaps to 10..21, the stroke reaches 9..22 and red ends at 9.5 and 21.5. For width 1 the
        // two half fringes use up the whole width, so red lies on the snapped edge itself.
        EXPECT_EQ(colored_bounds(mesh, RED), expected);
    }
}

TEST(Rect, StrokeKindsAndCoveringStroke) {
    Tessellator tessellator = make({.feathering = false});
    Mesh mesh;
    tessellator.tessellate_rect({.rect = {{0, 0}, {20, 20}}, .stroke = {2, RED}, .stroke_kind = StrokeKind::Outside},
                                mesh);
    // Feathering is off, so the bounds are exact: the full width of 2 lies outside the 0..20
    // rectangle.
    EXPECT_EQ(colored_bounds(mesh, RED), (Rectangle{{-2, -2}, {22, 22}}));

    // A stroke as wide as the rectangle turns it into a plain fill of the stroke colour.
    Mesh covered;
    // Strokes of 3 from opposite sides meet in the middle of a side of 6, so no blue is left and a
    // single red quad is enough.
    tessellator.tessellate_rect({.rect = {{0, 0}, {6, 6}}, .fill = BLUE, .stroke = {3, RED}}, covered);
    EXPECT_EQ(covered.vertices.size(), 4u);
    EXPECT_EQ(colored_bounds(covered, RED), (Rectangle{{0, 0}, {6, 6}}));
}

TEST(Rect, RoundedCornersStayWithinTheRectangle) {
    Tessellator tessellator = make();
    Mesh mesh;
    // An arc of radius 8 passes 8 * (1.414 - 1) = 3.3 from the sharp corner, and its fringe
    // reaches half a pixel closer, about 2.8. The limit of 2 below therefore holds for fringe
    // vertices too, but not for a square corner.
    tessellator.tessellate_rect({.rect = {{0, 0}, {40, 20}}, .corner_radius = CornerRadius::same(8), .fill = BLUE},
                                mesh);
    EXPECT_TRUE(well_formed(mesh));
    Rectangle fill = colored_bounds(mesh, BLUE);
    // Half of the one-pixel fringe lies inside the edge, so opaque fill starts at 0.5.
    EXPECT_NEAR(fill.min.x, 0.5f, 1e-4);
    EXPECT_NEAR(fill.max.y, 19.5f, 1e-4);
    // No fill vertex near a sharp corner.
    for (const Vertex& v : mesh.vertices) EXPECT_GT(std::hypot(v.pos.x, v.pos.y), 2.0f);
}

TEST(Rect, BlurWidensTheFringeForThatShapeOnly) {
    Tessellator tessellator = make();
    Mesh mesh;
    tessellator.tessellate_rect({.rect = {{0, 0}, {100, 100}}, .fill = BLUE, .blur_width = 10}, mesh);
    // The blur width takes the place of the fringe width, again half on each side of the edge: 10
    // / 2 = 5 outwards.
    EXPECT_EQ(colored_bounds(mesh, Color::TRANSPARENT), (Rectangle{{-5, -5}, {105, 105}}));
    // The tessellator is reused for the next rectangle, so the wider fringe must not stay behind.
    // The sharp rectangle below would otherwise reach out to -5 as well.
    EXPECT_EQ(tessellator.feathering(), 1);

    Mesh sharp;
    tessellator.tessellate_rect({.rect = {{0, 0}, {100, 100}}, .fill = BLUE}, sharp);
    EXPECT_EQ(colored_bounds(sharp, Color::TRANSPARENT), (Rectangle{{-0.5f, -0.5f}, {100.5f, 100.5f}}));
}

TEST(Rect, BrushMapsUvAcrossTheRectangle) {
    Tessellator tessellator = make({.feathering = false});
    Mesh mesh;
    auto brush = std::make_shared<const Brush>(Brush{TextureId::user(3), {{0.5f, 0}, {1, 0.5f}}});
    // Feathering is off, so the vertices are the four corners alone and each uv must lie within
    // the brush's rectangle.
    tessellator.tessellate_rect({.rect = {{10, 10}, {20, 30}}, .fill = Color::WHITE, .brush = brush}, mesh);
    EXPECT_EQ(mesh.texture, TextureId::user(3));
    ASSERT_EQ(mesh.vertices.size(), 4u);
    for (const Vertex& v : mesh.vertices) {
        // x = 10 maps to u = 0.5 and x = 20 to u = 1; y = 10 maps to v = 0 and y = 30 to v = 0.5.
        EXPECT_FLOAT_EQ(v.uv.x, 0.5f + (v.pos.x - 10) / 10 * 0.5f);
        EXPECT_FLOAT_EQ(v.uv.y, (v.pos.y - 10) / 20 * 0.5f);
    }
    EXPECT_EQ(triangle_count(mesh), 2u);
}

TEST(Rect, FeatheredBrushFillHasAFringeRing) {
    Tessellator tessellator = make();
    Mesh mesh;
    auto brush = std::make_shared<const Brush>(Brush{TextureId::user(3), {{0, 0}, {1, 1}}});
    tessellator.tessellate_rect({.rect = {{10, 10}, {20, 30}}, .fill = Color::WHITE, .brush = brush}, mesh);
    ASSERT_EQ(mesh.vertices.size(), 8u);
    // Two triangles fill the inside, and each of the four sides adds two for the fringe between
    // the inner and the outer ring.
    EXPECT_EQ(triangle_count(mesh), 2u + 8u);
    EXPECT_TRUE(well_formed(mesh));
    // The outer ring lies half a pixel outside. The uv follows it there: x = 9.5 gives (9.5 - 10)
    // / 10 = -0.05, so the texture is not squeezed at the border.
    EXPECT_EQ(colored_bounds(mesh, Color::TRANSPARENT), (Rectangle{{9.5f, 9.5f}, {20.5f, 30.5f}}));
    // The fringe samples just outside the uv rectangle, as its position says.
    for (const Vertex& v : mesh.vertices) EXPECT_FLOAT_EQ(v.uv.x, (v.pos.x - 10) / 10);
}

// Alpha of every triangle that holds p, summed: above the fill's alpha where triangles overlap.
float alpha_summed_at(const Mesh& mesh, Point p) {
    float sum = 0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        // Since alpha_inside ignores points on an edge, neighbours that merely share one never add
        // up to a false overlap.
        sum += alpha_inside(mesh, t, p).value_or(0.0f);
    }
    return sum;
}

// A picture with corners of half its side (the user's avatar) snapped to pixels at a zoom that
// leaves one side a pixel longer: the straight edge left between the arcs was a sliver, the fill's
// inner edge folded over it, and a one-pixel line across the circle was painted twice.
TEST(Rect, RoundedFillsNeverCoverAPixelTwice) {
    auto brush = std::make_shared<const Brush>(Brush{TextureId::user(3), {{0, 0}, {1, 1}}});
    for (float ppp : {0.9f, 1.1f, 1.25f, 1.5f}) {
        Tessellator tessellator = make({}, ppp);
        for (float side : {32.0f, 26.0f, 20.0f}) {
            for (int step = 0; step < 16; ++step) {
                for (bool textured : {true, false}) {
                    // Each step shifts the rectangle by different fractions in x and y, so width
                    // and height can round to different pixel counts.
                    const Point min{10 + step * 0.137f, 800 + step * 0.291f};
                    SCOPED_TRACE(::testing::Message() << "ppp " << ppp << " side " << side << " at " << min.x << ","
                                                    << min.y << (textured ? " textured" : " plain"));
                    Mesh mesh;
                    // The radius is half the side, so the corners alone use up each side. The
                    // sides are even, which keeps that half whole: 16, 13 and 10.
                    tessellator.tessellate_rect({.rect = {min, {min.x + side, min.y + side}},
                                                 .corner_radius = CornerRadius::same(static_cast<uint8_t>(side / 2)),
                                                 .fill = Color::WHITE,
                                                 .brush = textured ? brush : nullptr},
                                                mesh);
                    ASSERT_TRUE(well_formed(mesh));
                    float worst = 0;
                    // The loops count physical pixels and go one beyond each side to take in the
                    // fringe. Samples are pixel centres, turned back into points by dividing by
                    // ppp.
                    for (float y = std::floor(min.y * ppp) - 1; y < (min.y + side) * ppp + 1; ++y) {
                        for (float x = std::floor(min.x * ppp) - 1; x < (min.x + side) * ppp + 1; ++x) {
                            worst = std::max(worst, alpha_summed_at(mesh, {(x + 0.5f) / ppp, (y + 0.5f) / ppp}));
                        }
                    }
                    // One opaque layer sums to 255, and the extra half allows for rounding in the
                    // weights. Two full layers would reach 510.
                    EXPECT_LE(worst, 255.5f);
                }
            }
        }
    }
}

TEST(Rect, RotationTurnsTheOutlineAboutTheCentreAndCullsByTheTurnedBox) {
    // Feathering and pixel rounding are off, so the bounds are those of the turned rectangle
    // itself.
    Tessellator tessellator = make({.feathering = false, .round_rects_to_pixels = false});
    RectShape rect{.rect = {{0, 0}, {40, 10}}, .fill = BLUE, .angle = 1.5707964f};
    Mesh mesh;
    tessellator.tessellate_rect(rect, mesh);
    // The centre is (20, 5). After a quarter turn the 40 by 10 rectangle is 10 wide and 40 high,
    // so it spans x 15..25 and y -15..25.
    Rectangle box = mesh.bounds();
    EXPECT_NEAR(box.min.x, 15, 1e-4);
    EXPECT_NEAR(box.max.x, 25, 1e-4);
    EXPECT_NEAR(box.min.y, -15, 1e-4);
    EXPECT_NEAR(box.max.y, 25, 1e-4);

    // Unrotated it would miss a clip below y = 12; turned, it reaches down to 25.
    tessellator.set_clip_rect({{0, 20}, {40, 40}});
    Mesh turned;
    tessellator.tessellate_rect(rect, turned);
    EXPECT_FALSE(turned.is_empty());
    rect.angle = 0;
    Mesh flat;
    tessellator.tessellate_rect(rect, flat);
    // Flat, the rectangle covers y 0..10 and misses the clip that starts at y = 20. Culling by the
    // unturned box would have dropped the turned one as well.
    EXPECT_TRUE(flat.is_empty());
}

TEST(TessellatorDeathTest, ContractBreachesStop) {
    Tessellator tessellator = make();
    Mesh mesh;
    // EXPECT_DEATH runs the call in a child process and looks for the pattern in its error output,
    // so mesh is unchanged here afterwards.
    EXPECT_DEATH(tessellator.tessellate_shape(PaintCallback{}, mesh), "Shape::Callback passed to Tessellator");

    // The mesh needs contents with the default texture first; only then does the brush's texture
    // clash with it. A mesh has room for one texture.
    mesh.add_rect_with_uv({{0, 0}, {1, 1}}, {}, RED);
    auto brush = std::make_shared<const Brush>(Brush{TextureId::user(1), {{0, 0}, {1, 1}}});
    EXPECT_DEATH(tessellator.tessellate_rect({.rect = {{0, 0}, {10, 10}}, .fill = RED, .brush = brush}, mesh),
                 "Mixing different `texture_id` in the same ");
}

// The last member is the layer transform, left at its default so that shapes stay where they are.
ClipShape clipped(Shape shape, Rectangle clip = {{0, 0}, {100, 100}}) { return {clip, std::move(shape), {}}; }

Shape filled_rect(Rectangle r) { return RectShape{.rect = r, .fill = BLUE}; }

TEST(TessellateShapes, MergesRunsWithTheSameClipAndTexture) {
    auto brush = std::make_shared<const Brush>(Brush{TextureId::user(9), {{0, 0}, {1, 1}}});
    std::vector<ClipShape> shapes;
    shapes.push_back(clipped(filled_rect({{0, 0}, {10, 10}})));
    shapes.push_back(clipped(filled_rect({{20, 0}, {30, 10}})));
    auto primitives = make().tessellate_shapes(shapes);
    ASSERT_EQ(primitives.size(), 1u);

    // Inserted between the two plain rectangles, the textured one breaks their run. The outer two
    // still share clip and texture, but only neighbours merge, because joining them would change
    // the paint order.
    shapes.insert(shapes.begin() + 1, clipped(RectShape{.rect = {{0, 20}, {10, 30}}, .fill = Color::WHITE, .brush = brush}));
    primitives = make().tessellate_shapes(shapes);
    ASSERT_EQ(primitives.size(), 3u);
    EXPECT_EQ(primitives[1].mesh()->texture, TextureId::user(9));
    EXPECT_EQ(primitives[2].mesh()->texture, TextureId{});

    // A different clip rectangle starts a new primitive too.
    shapes.push_back(clipped(filled_rect({{0, 0}, {5, 5}}), {{0, 0}, {50, 50}}));
    EXPECT_EQ(make().tessellate_shapes(shapes).size(), 4u);
}

TEST(TessellateShapes, DropsNonPositiveClipsAndEmptyMeshes) {
    std::vector<ClipShape> shapes;
    // The clip runs from x = 5 to x = 5. It has no area, so the shape is dropped although the
    // rectangle crosses it.
    shapes.push_back(clipped(filled_rect({{0, 0}, {10, 10}}), {{5, 0}, {5, 100}}));
    shapes.push_back(clipped(filled_rect({{500, 500}, {510, 510}})));  // culled: empty mesh
    shapes.push_back(clipped(Shape::noop()));
    EXPECT_TRUE(make().tessellate_shapes(shapes).empty());

    // With clips ignored, every shape gets the same unlimited clip, so whatever still draws merges
    // into one primitive. The 1 by 1 clip of the new shape no longer matters.
    TessellationOptions ignore{.debug_ignore_clip_rects = true};
    shapes.push_back(clipped(filled_rect({{0, 0}, {10, 10}}), {{0, 0}, {1, 1}}));
    auto primitives = make(ignore).tessellate_shapes(shapes);
    ASSERT_EQ(primitives.size(), 1u);
    EXPECT_EQ(primitives[0].clip_rect, Rectangle::everything());
}

TEST(TessellateShapes, DebugClipRectsFollowEveryPrimitive) {
    std::vector<ClipShape> shapes;
    shapes.push_back(clipped(filled_rect({{0, 0}, {10, 10}})));
    shapes.push_back(clipped(filled_rect({{0, 0}, {10, 10}}), {{0, 0}, {50, 50}}));
    auto primitives = make({.debug_paint_clip_rects = true}).tessellate_shapes(shapes);
    // The clips differ, so the two rectangles stay apart. Each is followed by the outline of its
    // own clip, which puts the outlines at 1 and 3.
    ASSERT_EQ(primitives.size(), 4u);
    // The outline lies outside the clip it shows and would be cut away if it were painted under
    // that clip.
    EXPECT_EQ(primitives[1].clip_rect, Rectangle::everything());
    const Color green{150, 255, 150, 255};
    Rectangle outline = colored_bounds(*primitives[1].mesh(), green);
    EXPECT_EQ(outline, (Rectangle{{-1.5f, -1.5f}, {101.5f, 101.5f}}));  // width 2 outside, minus the fringe
    // The second clip ends at 50: 50 + 2 for the stroke - 0.5 for the fringe = 51.5.
    EXPECT_EQ(colored_bounds(*primitives[3].mesh(), green).max.x, 51.5f);
}

TEST(TessellateShapes, GroupsFlattenAndCallbacksAreCarried) {
    struct Marker : PaintCallbackObject {};
    auto marker = std::make_shared<const Marker>();
    std::vector<ClipShape> shapes;
    shapes.push_back({{{0, 0}, {100, 100}},
                      Shape::group({filled_rect({{0, 0}, {10, 10}}), PaintCallback{{{1, 2}, {3, 4}}, marker},
                                    filled_rect({{0, 0}, {10, 10}})}),
                      {2, {10, 0}}});
    auto primitives = make().tessellate_shapes(shapes);
    // The callback stands between two fills that could otherwise merge, so it splits them into
    // separate meshes and keeps its place in the paint order.
    ASSERT_EQ(primitives.size(), 3u);
    ASSERT_TRUE(primitives[1].callback());
    // Scale 2 and translation (10, 0) take (1, 2) to (12, 4) and (3, 4) to (16, 8).
    EXPECT_EQ(primitives[1].callback()->rect, (Rectangle{{12, 4}, {16, 8}}));
    EXPECT_EQ(primitives[1].callback()->callback, marker);
}

TEST(TessellateShapes, LayerTransformMapsVerticesAndTheClip) {
    std::vector<ClipShape> shapes;
    // The transform moves the shape, 0..10 becoming 10..30 in x and 0..20 in y, while the clip
    // rectangle is already given in the space after it.
    shapes.push_back({{{0, 0}, {100, 100}}, filled_rect({{0, 0}, {10, 10}}), {2, {10, 0}}});
    auto primitives = make({.feathering = false}).tessellate_shapes(shapes);
    ASSERT_EQ(primitives.size(), 1u);
    EXPECT_EQ(primitives[0].mesh()->bounds(), (Rectangle{{10, 0}, {30, 20}}));

    // At scale 2 a rectangle at x 50..60 lands at 110..130, outside the clip.
    shapes[0].shape = filled_rect({{50, 0}, {60, 10}});
    EXPECT_TRUE(make().tessellate_shapes(shapes).empty());

    // Degenerate transforms drop the shape.
    for (ScaleTranslate bad : {ScaleTranslate{0, {}}, ScaleTranslate{NAN, {}}, ScaleTranslate{1, {INFINITY, 0}}}) {
        // The rectangle is put back inside the clip first. The one left from the check above is
        // culled anyway and would prove nothing about the transform.
        shapes[0] = {{{0, 0}, {100, 100}}, filled_rect({{0, 0}, {10, 10}}), bad};
        EXPECT_TRUE(make().tessellate_shapes(shapes).empty());
    }
}

TEST(TessellateShapes, MeshShapesAreValidatedCulledAndMerged) {
    Mesh quad;
    quad.add_rect_with_uv({{0, 0}, {10, 10}}, {{0, 0}, {1, 1}}, RED);
    Mesh broken = quad;
    // Index 99 is beyond the four vertices, and seven indices are not whole triangles either.
    broken.indices.push_back(99);
    Mesh far = quad;
    for (Vertex& v : far.vertices) v.pos += Vector{500, 0};

    std::vector<ClipShape> shapes;
    shapes.push_back(clipped(Shape::mesh(quad)));
    shapes.push_back(clipped(Shape::mesh(broken)));
    shapes.push_back(clipped(Shape::mesh(far)));
    auto primitives = make({.validate_meshes = true}).tessellate_shapes(shapes);
    ASSERT_EQ(primitives.size(), 1u);
    // Only the intact quad is left: the broken mesh is rejected and the far one is culled.
    EXPECT_EQ(primitives[0].mesh()->vertices.size(), 4u);
}

// A shared mesh placed by its offset paints what a moved copy paints, and is culled where
// it lands, not where its vertices are.
TEST(TessellateShapes, PlacedMeshesPaintAtTheirOffset) {
    Mesh quad;
    quad.add_rect_with_uv({{0, 0}, {10, 10}}, {{0, 0}, {1, 1}}, RED);
    Shape placed = Shape::mesh(quad);
    placed.translate({20, 30});
    Shape gone = Shape::mesh(quad);
    gone.translate({500, 0});
    Shape outside = Shape::mesh(quad);
    // Writes straight into the shape's own mesh. Shape::mesh took a copy, so quad keeps its
    // vertices, which the last check confirms.
    for (Vertex& v : std::get<Shape::Mesh>(outside.value).mesh->vertices) v.pos += Vector{500, 0};
    // The vertices lie at 500..510, far outside the clip, but the offset brings them back to
    // 0..10. Culling by the bare vertices would lose this shape.
    outside.translate({-500, 0});

    std::vector<ClipShape> shapes;
    for (Shape* s : {&placed, &gone, &outside}) shapes.push_back({{{0, 0}, {100, 100}}, *s, {}});
    auto primitives = make().tessellate_shapes(shapes);
    ASSERT_EQ(primitives.size(), 1u);
    const Mesh& out = *primitives[0].mesh();
    // The placed and the outside quads merge, four vertices each; the gone one is culled.
    ASSERT_EQ(out.vertices.size(), 8u);
    EXPECT_EQ(out.vertices[0].pos, (Point{20, 30}));
    EXPECT_EQ(out.vertices[3].pos, (Point{30, 40}));
    // Vertex 7 is the second quad's max corner, 510 - 500 = 10.
    EXPECT_EQ(out.vertices[7].pos, (Point{10, 10}));
    EXPECT_EQ(quad.vertices[3].pos, (Point{10, 10}));
}

TEST(TessellateShapes, BadInputIsSkippedWithAWarning) {
    std::vector<std::string> warnings;
    // The sink refers to the local warnings vector, so it has to be removed before this test ends.
    log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
        EXPECT_EQ(level, log::Level::Warn);
        EXPECT_EQ(target, "kestrine::tessellator");
        warnings.emplace_back(message);
    });
    std::vector<ClipShape> shapes;
    // The first six shapes are each unusable in their own way: a NaN path point, an open path with
    // one point, a zero radius, a NaN centre, a NaN corner and a NaN line end. The seventh is good
    // and shows that the rest of the list is still painted.
    shapes.push_back(clipped(PathShape{{{0, 0}, {NAN, 5}, {10, 10}}, true, BLUE, {}}));
    shapes.push_back(clipped(PathShape{{{0, 0}}, false, BLUE, {}}));
    shapes.push_back(clipped(CircleShape{{10, 10}, 0, BLUE, {}}));
    shapes.push_back(clipped(CircleShape{{NAN, 10}, 5, BLUE, {}}));
    shapes.push_back(clipped(RectShape{.rect = {{0, NAN}, {10, 10}}, .fill = BLUE}));
    shapes.push_back(clipped(Shape::line_segment({0, 0}, {NAN, 0}, {1, RED})));
    shapes.push_back(clipped(filled_rect({{0, 0}, {10, 10}})));
    auto primitives = make({.feathering = false}).tessellate_shapes(shapes);
    // Removed before the checks, because a failing ASSERT returns from the test at once and would
    // leave the sink pointing at a dead vector.
    log::set_sink({});

    // One warning for each bad shape; a repeated or a missing one changes the count.
    EXPECT_EQ(warnings.size(), 6u);
    ASSERT_EQ(primitives.size(), 1u);
    EXPECT_EQ(primitives[0].mesh()->vertices.size(), 4u);  // only the good rectangle
}

}  // namespace tessellator_test
}  // namespace kestrine

namespace kestrine {
namespace tessellator_test {

// Two frames of clipped shapes: plain fills, a textured rectangle, a line; the second has
// more meshes, of other textures, in other places.
std::vector<ClipShape> frame_shapes(bool second) {
    const Rectangle all{{0, 0}, {400, 300}};
    const Rectangle left{{0, 0}, {200, 300}};
    std::vector<ClipShape> shapes;
    const TextureId picture = TextureId::user(second ? 7 : 3);
    // Placed first so that the meshes that follow sit at other positions in the list than in the
    // first frame.
    if (second) shapes.push_back({left, Shape::textured_rect(picture, {{5, 5}, {50, 50}}, {{0, 0}, {1, 1}}, BLUE)});
    shapes.push_back({all, RectShape{.rect = {{10, 10}, {120, 40}}, .fill = RED}});
    shapes.push_back({all, Shape::line_segment({0, 60}, {300, 60}, {1.5f, BLUE})});
    // The change of clip and texture here splits the plain shapes, so the first frame gives three
    // primitives: plain, textured, plain.
    shapes.push_back({left, Shape::textured_rect(picture, {{20, 80}, {90, 150}}, {{0, 0}, {1, 1}}, RED)});
    shapes.push_back({all, RectShape{.rect = {{30, 200}, {330, 260}}, .fill = BLUE}});
    if (second) {
        // These narrow rectangles share a clip and have no texture, so they join one run and give
        // the second frame a mesh far larger than its others.
        for (int i = 0; i < 40; ++i) {
            shapes.push_back({left, RectShape{.rect = {{float(i), 0}, {float(i) + 0.5f, 300}}, .fill = RED}});
        }
    }
    return shapes;
}

// The buffers of an earlier frame's meshes change nothing of what the next frame's meshes hold.
TEST(SpareMeshes, AFrameBuiltInAnEarlierFramesBuffersEqualsOneBuiltAfresh) {
    // Built before the call to keep_spare_meshes below, so the reference cannot use buffers from
    // the second frame.
    const std::vector<ClipPrimitive> fresh = make().tessellate_shapes(frame_shapes(false));
    ASSERT_GE(fresh.size(), 3u);
    // The second frame's meshes are handed over as spares. Every make() is a new tessellator, so
    // the buffers are kept outside any single one.
    keep_spare_meshes(make().tessellate_shapes(frame_shapes(true)));
    const std::vector<ClipPrimitive> reused = make().tessellate_shapes(frame_shapes(false));
    ASSERT_EQ(reused.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        // mesh() is null for a callback primitive, so both are checked before they are followed.
        ASSERT_TRUE(fresh[i].mesh() && reused[i].mesh()) << i;
        EXPECT_EQ(reused[i].clip_rect, fresh[i].clip_rect) << i;
        EXPECT_EQ(reused[i].mesh()->texture, fresh[i].mesh()->texture) << i;
        EXPECT_EQ(reused[i].mesh()->indices, fresh[i].mesh()->indices) << i;
        // Stops on a size mismatch, since the loop below indexes both lists by the fresh one's
        // length. Vertices left over from an earlier frame would show up here.
        ASSERT_EQ(reused[i].mesh()->vertices.size(), fresh[i].mesh()->vertices.size()) << i;
        for (size_t v = 0; v < fresh[i].mesh()->vertices.size(); ++v) {
            EXPECT_EQ(reused[i].mesh()->vertices[v], fresh[i].mesh()->vertices[v]) << i << ", vertex " << v;
        }
        EXPECT_EQ(reused[i].parts.size(), fresh[i].parts.size()) << i;
    }
}

}  // namespace tessellator_test
}  // namespace kestrine
