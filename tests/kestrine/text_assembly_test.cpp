/*
 * Feeds hand-made rows to the assembly step of text layout and checks the finished galley: where
 * rows and glyphs land, which boxes and lines are drawn, and what size is reported. Small builders
 * make the glyphs, gather them into rows and pair them with a request, so no font or row breaking
 * is involved and the expected numbers can be worked out by hand. A glyph names its format by an
 * index into the request's spans, so a test that uses span 1 or 2 must ask for enough spans.
 */
#include <gtest/gtest.h>

#include "kestrine/src/text/text_layout.hpp"
#include "tests/kestrine/support/mesh_checks.hpp"

namespace kestrine::text::text_layout {
namespace {

PlacedGlyph glyph(char32_t c, float x, float advance = 10, uint32_t span = 0, float line_height = 16) {
    PlacedGlyph g;
    g.ch = c;
    // The height stays NAN until assembly sets it; a y left unset would fail the equality checks,
    // since NAN equals nothing.
    g.pos = {x, NAN};
    g.advance = advance;
    g.line_height = line_height;
    g.font_height = line_height;
    g.face_height = line_height;
    g.font_ascent = line_height * 0.75f;
    g.face_ascent = line_height * 0.75f;
    g.span = span;
    return g;
}

RowPlacement row_of(std::vector<PlacedGlyph> glyphs, bool newline_after = false) {
    auto row = std::make_shared<GalleyRow>();
    row->glyphs = std::move(glyphs);
    // The width is the right edge of the last glyph, trailing spaces included: three glyphs of 10
    // give 30. An empty row keeps its default width.
    if (!row->glyphs.empty()) row->size.x = row->glyphs.back().pos.x + row->glyphs.back().advance;
    return RowPlacement{std::move(row), {0, NAN}, newline_after};
}

RowPlacement text_row(std::u32string_view text, bool newline_after = false) {
    std::vector<PlacedGlyph> glyphs;
    float x = 0;
    for (char32_t c : text) {
        glyphs.push_back(glyph(c, x));
        x += 10;
    }
    return row_of(std::move(glyphs), newline_after);
}

std::shared_ptr<TextLayoutRequest> request(size_t spans = 1) {
    auto r = std::make_shared<TextLayoutRequest>();
    r->round_to_ui_grid = false;
    for (size_t i = 0; i < spans; ++i) r->spans.push_back(TextSpan{0, {0, 0}, TextSpanFormat{}});
    return r;
}

Galley assemble_rows(std::shared_ptr<TextLayoutRequest> req, std::vector<RowPlacement> rows, float ppp = 1.0f) {
    return assemble(std::move(req), BrokenRows{std::move(rows), false}, {}, ppp);
}

std::vector<float> xs(const RowPlacement& r) {
    std::vector<float> out;
    for (const PlacedGlyph& g : r.row->glyphs) out.push_back(g.pos.x);
    return out;
}

TEST(TextAssembly, RightAlignmentLetsTrailingSpaceHangPastTheEdge) {
    auto req = request();
    req->row_align = RowAlign::Right;
    Galley g = assemble_rows(req, {text_row(U"ab ")});
    // The visible part, a and b, is 20 wide, so the row starts at -20 and b ends at 0, with the
    // space running from 0 to 10. Glyph positions stay relative to the row.
    EXPECT_EQ(g.rows[0].origin.x, -20.0f);
    EXPECT_EQ(xs(g.rows[0]), (std::vector<float>{0, 10, 20}));
    EXPECT_EQ(g.rows[0].row->size.x, 20.0f);
}

TEST(TextAssembly, CentredRowSnapsItsOriginToThePixelGrid) {
    auto req = request();
    req->row_align = RowAlign::Center;
    Galley g = assemble_rows(req, {row_of({glyph(U'w', 0, 101)})});
    // Half of 101 is 50.5, which falls between pixels at a scale of 1, so the origin becomes -51.
    EXPECT_EQ(g.rows[0].origin.x, -51.0f);
}

TEST(TextAssembly, JustificationSpreadsWholePixelsAndGivesTheRestToSpaces) {
    auto req = request();
    req->justify_rows = true;
    req->wrap.width_limit = 100;
    Galley g = assemble_rows(req, {text_row(U"ab cd efg"), text_row(U"hi j", true), text_row(U"kl m")});
    // The row is 90 wide and must fill 100. The eight gaps take one whole pixel each, and the two
    // pixels left go to the two spaces: the first space stands at 22, so c follows at 22 + 10 + 1
    // + 1 = 34.
    EXPECT_EQ(xs(g.rows[0]), (std::vector<float>{0, 11, 22, 34, 45, 56, 68, 79, 90}));
    EXPECT_EQ(g.rows[0].row->size.x, 100.0f);
    EXPECT_EQ(xs(g.rows[1]), (std::vector<float>{0, 10, 20, 30})) << "a paragraph's last row";
    EXPECT_EQ(xs(g.rows[2]), (std::vector<float>{0, 10, 20, 30})) << "the galley's last row";

    req->wrap.width_limit = INFINITY;
    Galley unlimited = assemble_rows(req, {text_row(U"ab cd"), text_row(U"ef")});
    EXPECT_EQ(xs(unlimited.rows[0]), (std::vector<float>{0, 10, 20, 30, 40})) << "no justification without a limit";
}

TEST(TextAssembly, MinimumFirstRowHeightAppliesToTheFirstRowOnly) {
    auto req = request();
    req->min_first_row_height = 30;
    RowPlacement empty = row_of({}, true);
    empty.row->size.y = 16;
    Galley g = assemble_rows(req, {std::move(empty), text_row(U"ab")});
    EXPECT_EQ(g.rows[0].row->size.y, 30.0f);
    EXPECT_EQ(g.rows[1].origin.y, 30.0f);
    EXPECT_EQ(g.rows[1].row->size.y, 16.0f);
    EXPECT_EQ(g.bounds, (Rectangle{{0, 0}, {20, 46}}));
}

TEST(TextAssembly, VerticalAlignPlacesShortGlyphsInTallRows) {
    auto req = request(2);
    req->spans[0].format.vertical_align = VerticalAlign::Top;
    req->spans[1].format.vertical_align = VerticalAlign::Bottom;
    req->min_first_row_height = 20;
    Galley g = assemble_rows(req, {row_of({glyph(U'a', 0, 10, 0, 10), glyph(U'b', 10, 10, 1, 10)})});
    const auto& glyphs = g.rows[0].row->glyphs;
    // The row is 20 high and the glyphs 10, so the lower one sits 10 further down. Baselines at
    // 7.5 and 17.5 round to 8 and 18, which keeps the difference.
    EXPECT_EQ(glyphs[1].pos.y - glyphs[0].pos.y, 10.0f);
    EXPECT_EQ(glyphs[0].pos.y, 8.0f) << "ascent 7.5 on the pixel grid";
}

TEST(TextAssembly, BackgroundBoxesSplitWhereTheMarginChanges) {
    auto req = request(3);
    for (auto& s : req->spans) s.format.background_colour = Color{10, 20, 30, 255};
    req->spans[1].format.background_margin = 2;
    req->spans[2].format.background_margin = 2;
    Galley g = assemble_rows(req, {row_of({glyph(U'a', 0, 10, 0), glyph(U'b', 10, 10, 1), glyph(U'c', 20, 10, 2)})});
    const GalleyRow& row = *g.rows[0].row;
    EXPECT_EQ(row.glyph_first_index, 12u) << "two boxes: spans 1 and 2 share one";
    // Vertices 0 to 3 belong to the first box. Spans 1 and 2 cover 10 to 30, and the margin of 2
    // widens that to 8 to 32.
    EXPECT_EQ(row.mesh.vertices[4].pos.x, 8.0f) << "the second box grows by its margin";
    EXPECT_EQ(row.mesh.vertices[5].pos.x, 32.0f);
    EXPECT_TRUE(testing::well_formed(row.mesh));
}

TEST(TextAssembly, UnderlinesSitOnPixelCentresOrEdgesByWidth) {
    // An odd width is centred on a half pixel and an even one on a pixel boundary, so both edges
    // fall on whole pixels: width 1 covers 16 to 17, width 2 covers 15 to 17 and width 3 covers 15
    // to 18.
    for (auto [width, centre_y] : {std::pair{1.0f, 16.5f}, std::pair{2.0f, 16.0f}, std::pair{3.0f, 16.5f}}) {
        auto req = request();
        req->spans[0].format.underline = {width, Color::WHITE};
        Galley g = assemble_rows(req, {text_row(U"ab")});
        const Rectangle& ink = g.rows[0].row->ink_bounds;
        EXPECT_FLOAT_EQ((ink.min.y + ink.max.y) / 2, centre_y) << width;
        EXPECT_FLOAT_EQ(ink.min.x + ink.max.x, 20.0f) << "the line spans both glyphs";
    }
}

TEST(TextAssembly, SlantedQuadsShearTheirTopEdgeByAQuarterOfTheHeight) {
    auto req = request();
    req->spans[0].format.slanted = true;
    req->spans[0].format.colour = Color{1, 2, 3, 4};
    PlacedGlyph g = glyph(U'a', 0);
    // The image ends at the baseline, 12, and is 8 high, so it reaches from 4 to 12. A quarter of
    // 8 moves the top edge right by 2, while the bottom edge stays at 0.
    g.uv.offset = {0, -8};
    g.uv.size = {4, 8};
    g.uv.max[0] = 4;
    g.uv.max[1] = 8;
    Galley out = assemble_rows(req, {row_of({g})});
    const GalleyRow& row = *out.rows[0].row;
    ASSERT_EQ(row.mesh.vertices.size(), 4u);
    EXPECT_EQ(row.mesh.vertices[0].pos, (Point{2, 4}));   // top-left, baseline 12 - 8
    EXPECT_EQ(row.mesh.vertices[1].pos, (Point{6, 4}));
    EXPECT_EQ(row.mesh.vertices[2].pos, (Point{0, 12}));
    EXPECT_EQ(row.mesh.vertices[3].uv, (Point{4, 8})) << "texel units";
    EXPECT_EQ(row.mesh.vertices[0].color, (Color{1, 2, 3, 4}));
    EXPECT_EQ(row.glyph_vertices, (VertexRange{0, 4}));
    EXPECT_EQ(row.glyphs[0].span, kNoSpan);
    EXPECT_EQ(row.first_span, kNoSpan);
    EXPECT_EQ(out.vertex_count, 4u);
    EXPECT_EQ(out.index_count, 6u);
}

TEST(TextAssembly, UiGridHoldsFittingTextToTheLimitButReportsRealOverflow) {
    // An excess of 0.3 counts as fitting and is reported as the limit, while 30 too much is real
    // overflow and keeps its true width.
    for (auto [width, reported] : {std::pair{150.3f, 150.0f}, std::pair{180.0f, 180.0f}}) {
        auto req = request();
        req->round_to_ui_grid = true;
        req->wrap.width_limit = 150;
        Galley g = assemble_rows(req, {row_of({glyph(U'w', 0, width)})});
        EXPECT_EQ(g.bounds.width(), reported) << width;
    }
}

}  // namespace
}  // namespace kestrine::text::text_layout
