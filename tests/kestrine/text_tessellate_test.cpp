/*
 * Checks how a laid-out galley becomes one mesh: how its vertices are coloured, moved and turned,
 * and when nothing is drawn. The galley is built by hand, wrapped in a shape with a fallback
 * colour, and run through a new Tessellator with a 100 by 200 atlas, so expected values can be
 * worked out on paper. Vertices 0 to 3 are the background and 4 to 7 the glyph, and the tests
 * index them by that order. The last two tests leave the tessellator aside and check scaling and
 * paint counting on the same galley.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "kestrine/src/paint_counters.hpp"
#include "kestrine/src/tessellator.hpp"
#include "kestrine/src/text/text_layout_types.hpp"
#include "tests/kestrine/support/font_support.hpp"
#include "tests/kestrine/support/mesh_checks.hpp"

namespace kestrine {
namespace {

using text::Galley;
using text::GalleyRow;

// One row at (0, 0): a background quad of the placeholder colour, then one glyph quad.
std::shared_ptr<Galley> galley(bool colour_glyph = false, float ppp = 1.0f) {
    auto row = std::make_shared<GalleyRow>();
    row->mesh.texture = TextureId::managed(0);
    row->mesh.add_rect_with_uv({{0, 0}, {10, 10}}, {{0, 0}, {0, 0}}, Color::PLACEHOLDER);
    row->mesh.add_rect_with_uv({{1, 1}, {5, 9}}, {{10, 20}, {14, 28}}, Color::PLACEHOLDER);
    // The background's two triangles take indices 0 to 5, so the glyph's begin at 6. Its vertices
    // are the range from 4 up to, not including, 8.
    row->glyph_first_index = 6;
    row->glyph_vertices = {4, 8};
    text::PlacedGlyph g;
    g.first_vertex = 4;
    g.colour_image = colour_glyph;
    g.uv.min[0] = 10;
    g.uv.max[0] = 14;
    row->glyphs.push_back(g);
    // Taken after both quads are added, since it is computed from the mesh.
    row->ink_bounds = row->mesh.bounds();
    row->size = {10, 10};
    auto out = std::make_shared<Galley>();
    // The request brings a span with it, which matters because a galley without spans draws
    // nothing.
    auto req = std::make_shared<text::TextLayoutRequest>(
        text::TextLayoutRequest::simple("x", {14.0f, text::FontFamily::proportional()}, Color::WHITE, INFINITY));
    out->request = req;
    out->rows.push_back({row, {0, 0}, false});
    out->bounds = {{0, 0}, {10, 10}};
    out->ink_bounds = row->ink_bounds;
    // These totals are set by hand and must follow the mesh: two quads of four vertices and six
    // indices each.
    out->vertex_count = 8;
    out->index_count = 12;
    out->pixels_per_point = ppp;
    return out;
}

Mesh tessellate(const TextShape& shape, float ppp = 1.0f, Rectangle clip = Rectangle::everything(),
                TessellationOptions options = {}) {
    Tessellator t(ppp, options, {100, 200}, {});
    // The clip has to be set before the text is tessellated, as it decides which rows are added.
    t.set_clip_rect(clip);
    Mesh out;
    t.tessellate_text(shape, out);
    return out;
}

TextShape shape(std::shared_ptr<Galley> g) {
    TextShape s;
    s.galley = std::move(g);
    s.fallback_color = Color{1, 2, 3, 255};
    return s;
}

TEST(TextTessellate, CopiesRowMeshesWithFallbackColourAndScaledTexels) {
    Mesh out = tessellate(shape(galley()));
    ASSERT_EQ(out.vertices.size(), 8u);
    EXPECT_TRUE(testing::well_formed(out));
    for (const Vertex& v : out.vertices) EXPECT_EQ(v.color, (Color{1, 2, 3, 255}));
    // The glyph's first texel is (10, 20), and 10 / 100 and 20 / 200 are both 0.1.
    EXPECT_FLOAT_EQ(out.vertices[4].uv.x, 0.1f) << "texels divided by the atlas size";
    EXPECT_FLOAT_EQ(out.vertices[4].uv.y, 0.1f);
}

TEST(TextTessellate, AGalleyLaidOutForAnotherScaleIsDrawnAfterAWarning) {
    test::LogCapture log;
    Mesh out = tessellate(shape(galley(false, 2.0f)), 1.0f);
    EXPECT_EQ(out.vertices.size(), 8u);
    EXPECT_TRUE(log.has(log::Level::Warn, "kestrine::tessellator",
                        "kestrine: WARNING: pixels_per_point (dpi scale) have changed between text layout and "
                        "tessellation. You must recreate your text shapes if pixels_per_point changes."));
    // A second capture starts empty, so the warning from the first call does not count against the
    // matching scale.
    test::LogCapture quiet;
    tessellate(shape(galley(false, 1.0f)), 1.0f);
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(TextTessellate, OpacityFadesEveryChannelAndZeroDrawsNothing) {
    TextShape s = shape(galley());
    s.fallback_color = Color::WHITE;
    s.opacity_factor = 0.5f;
    // Half of 255 is 127.5, which rounds to 128, in alpha as well as in the colours.
    EXPECT_EQ(tessellate(s).vertices[0].color, (Color{128, 128, 128, 128}));
    s.opacity_factor = 0;
    EXPECT_TRUE(tessellate(s).is_empty());
}

TEST(TextTessellate, AGalleyWithoutSpansDrawsNothingNotEvenItsUnderline) {
    auto g = galley();
    auto req = std::make_shared<text::TextLayoutRequest>(*g->request);
    // The row and its mesh stay in place, so the empty result comes from the missing spans alone.
    req->spans.clear();
    g->request = req;
    TextShape s = shape(g);
    s.underline = {2, Color::WHITE};
    EXPECT_TRUE(tessellate(s).is_empty());
}

TEST(TextTessellate, OverrideColourChangesOnlyGlyphVertices) {
    TextShape s = shape(galley());
    s.override_text_color = Color{9, 9, 9, 9};
    Mesh out = tessellate(s);
    // With an override set, the fallback colour is not put in place of the placeholder either.
    EXPECT_EQ(out.vertices[0].color, Color::PLACEHOLDER) << "a background keeps even the placeholder";
    EXPECT_EQ(out.vertices[4].color, (Color{9, 9, 9, 9}));
}

TEST(TextTessellate, ColourGlyphsShowTheirOwnColours) {
    TextShape s = shape(galley(true));
    s.override_text_color = Color{255, 0, 0, 255};
    Mesh out = tessellate(s);
    // The red override is passed over: white leaves the glyph image's own colours as they are.
    EXPECT_EQ(out.vertices[4].color, Color::WHITE);
    EXPECT_EQ(out.vertices[0].color, Color::PLACEHOLDER);
}

TEST(TextTessellate, PositionRoundsToPixelsAndRotationTurnsVertices) {
    TextShape s = shape(galley(false, 2.0f));
    s.position = {10.3f, 5.2f};
    Mesh out = tessellate(s, 2.0f);
    // At scale 2, 10.3 is 20.6 pixels, rounded to 21, or 10.5 points; 5.2 is 10.4 pixels, rounded
    // to 10, or 5 points.
    EXPECT_EQ(out.vertices[0].pos, (Point{10.5f, 5.0f}));

    TextShape turned = shape(galley());
    turned.angle = std::numbers::pi_v<float> / 2;
    Mesh r = tessellate(turned);
    EXPECT_NEAR(r.vertices[1].pos.x, 0.0f, 1e-5f);  // (10, 0) turned a quarter
    EXPECT_NEAR(r.vertices[1].pos.y, 10.0f, 1e-5f);
}

TEST(TextTessellate, RowsOutsideTheClipAddNothingNotEvenAnUnderline) {
    TextShape s = shape(galley());
    s.underline = {1, Color::WHITE};
    // The row ends at x = 10 and this clip begins at 20.
    EXPECT_TRUE(tessellate(s, 1.0f, {{20, 0}, {40, 40}}).is_empty());
    Mesh inside = tessellate(s, 1.0f, {{0, 0}, {40, 40}});
    EXPECT_GT(inside.vertices.size(), 8u) << "the underline follows the row";
}

TEST(TextTessellate, ScaleTextCopiesASharedGalleyAndScalesRows) {
    auto g = galley();
    TextShape s = shape(g);
    s.position = {5, 5};
    // `g` still holds the galley here, so scaling must work on a copy. The position becomes 5 * 2
    // + 10 = 20 and 5 * 2 + 0 = 10, while the bounds and rows are scaled without the offset.
    Shape::scale_text(s, 2, {10, 0});
    EXPECT_EQ(s.position, (Point{20, 10}));
    EXPECT_EQ(s.galley->bounds, (Rectangle{{0, 0}, {20, 20}}));
    EXPECT_EQ(s.galley->rows[0].row->size, (Vector{20, 20}));
    EXPECT_EQ(s.galley->rows[0].row->mesh.vertices[1].pos, (Point{20, 0}));
    EXPECT_EQ(g->bounds, (Rectangle{{0, 0}, {10, 10}})) << "the other holder's galley is unchanged";
    EXPECT_EQ(g->rows[0].row->size, (Vector{10, 10}));
}

TEST(TextTessellate, PaintCountersCountTextRowsAndMeshes) {
    TextShape s = shape(galley());
    PaintCounters c;
    c.add_shape(Shape(s));
    EXPECT_EQ(c.text_shapes.element_size, ElementSize::mixed());
    EXPECT_EQ(c.text_shapes.allocations, 5u);
    // The 12 and 8 are the row's indices and vertices, also counted on their own below: 8 * 20 =
    // 160 bytes and 12 * 4 = 48 bytes.
    EXPECT_EQ(c.text_shapes.elements, 1u + 1u + 12u + 8u + 1u);
    EXPECT_EQ(c.text_vertices, (AllocCounter{ElementSize::uniform(20), 1, 8, 160}));
    EXPECT_EQ(c.text_indices, (AllocCounter{ElementSize::uniform(4), 1, 12, 48}));
}

}  // namespace
}  // namespace kestrine
