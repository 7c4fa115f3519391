/*
 * Checks the cursor arithmetic of Galley on hand-built rows, with no fonts or layout involved:
 * from index to rectangle, from point to index, moves by row and paragraph, and the rectangles of
 * a range. A cursor is a character index with a flag that matters where a wrap gives one index two
 * places: true picks the start of the lower row, false the end of the upper. Glyphs are 10 wide
 * and rows 20 tall, so expected values can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "kestrine/src/text/text_layout_types.hpp"

namespace kestrine::text {
namespace {

// Rows of 10-point-wide glyphs, 20 points tall, stacked from y = 0.
struct RowSpec {
    size_t glyphs;
    bool newline_after;
};

Galley make_galley(std::vector<RowSpec> specs) {
    Galley g;
    float y = 0;
    for (const RowSpec& s : specs) {
        auto row = std::make_shared<GalleyRow>();
        for (size_t i = 0; i < s.glyphs; ++i) {
            PlacedGlyph pg;
            pg.ch = U'a';
            // Glyph positions are relative to their row, and the placement's origin carries the
            // row's offset in the galley.
            pg.pos = {10.0f * static_cast<float>(i), 15};
            pg.advance = 10;
            row->glyphs.push_back(pg);
        }
        row->size = {10.0f * static_cast<float>(s.glyphs), 20};
        g.rows.push_back(RowPlacement{row, {0, y}, s.newline_after});
        y += 20;
    }
    return g;
}

TEST(GalleyCursor, SharedPositionOfAWrapGoesToTheRowThePreferenceNames) {
    Galley g = make_galley({{3, false}, {3, false}});
    EXPECT_EQ(g.cursor_rect({3, true}), (Rectangle{{0, 20}, {0, 40}})) << "start of row 2";
    EXPECT_EQ(g.cursor_rect({3, false}), (Rectangle{{30, 0}, {30, 20}})) << "end of row 1";
    EXPECT_EQ(g.end_cursor(), (CCursor{6, true}));
}

TEST(GalleyCursor, ALineFeedCountsAsOneCharacterAfterItsRow) {
    Galley g = make_galley({{2, true}, {2, false}});
    EXPECT_EQ(g.cursor_rect({3, false}), (Rectangle{{0, 20}, {0, 40}}));
    EXPECT_EQ(g.cursor_rect({3, true}), (Rectangle{{0, 20}, {0, 40}}));
    EXPECT_EQ(g.cursor_rect({2, true}), (Rectangle{{20, 0}, {20, 20}})) << "before the line feed";
    // Two glyphs, the line feed and two glyphs make 5. Row 2 therefore starts at 3, which no
    // position on row 1 shares, so both flags give the same rectangle above.
    EXPECT_EQ(g.end_cursor(), (CCursor{5, true}));
    // An index past the end is clamped, and the flag is kept.
    EXPECT_EQ(g.normalize_cursor({99, false}), (CCursor{5, false}));
}

TEST(GalleyCursor, PointsHitRowsWithFivePointsOfSlack) {
    Galley g = make_galley({{3, false}, {3, false}});
    // x = 12 is nearest to the glyph edge at 10, which is index 1.
    EXPECT_EQ(g.cursor_at_point(12, -4), (CCursor{1, true})) << "4 points above still hits row 1";
    EXPECT_EQ(g.cursor_at_point(12, -6), (CCursor{0, false})) << "6 points above is the begin";
    EXPECT_EQ(g.cursor_at_point(12, 46), (CCursor{6, true})) << "6 points below is the end";
    // Index 3 is shared with the start of row 2, so the flag must be false to keep the cursor on
    // the row that was hit.
    EXPECT_EQ(g.cursor_at_point(100, 5), (CCursor{3, false})) << "right of the row: its end";
    EXPECT_EQ(g.cursor_at_point(4, 25), (CCursor{3, true}));
    EXPECT_EQ(g.cursor_at_point(6, 25), (CCursor{4, true})) << "past a glyph's centre";
}

TEST(GalleyCursor, APointBetweenRowsAtEqualDistancePicksTheEarlierRow) {
    Galley g = make_galley({{3, false}, {3, false}});
    // Pull the second row down so that a gap of 10 points opens between the rows.
    g.rows[1].origin.y = 30;
    // y = 25 is 5 points from the bottom of row 1 at 20 and 5 from the top of row 2 at 30.
    EXPECT_EQ(g.cursor_at_point(12, 25), (CCursor{1, true}));
}

TEST(GalleyCursor, VerticalMovesKeepTheColumnAcrossAShortRow) {
    Galley g = make_galley({{6, false}, {2, false}, {6, false}});
    auto [down, h] = g.cursor_one_row_down({4, true});
    // The rows start at 0, 6 and 8. Index 4 is at x = 40, but the short row ends at 20, so the
    // cursor stops at its end.
    EXPECT_EQ(down, (CCursor{8, false})) << "the short row's end";
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, 40.0f);
    // The remembered x has to be passed back in. Taken from the cursor itself it would be 20, and
    // the move would land on index 10 instead of 8 + 4 = 12.
    auto [again, h2] = g.cursor_one_row_down(down, h);
    EXPECT_EQ(again, (CCursor{12, true})) << "back at x 40 on the long row";
    EXPECT_EQ(h2, h);
    auto [up, h3] = g.cursor_one_row_up(again, h2);
    EXPECT_EQ(up, (CCursor{8, false}));
    // Moving up from the first row goes to the begin and forgets the remembered x.
    EXPECT_EQ(g.cursor_one_row_up({1, true}).first, (CCursor{0, false}));
    EXPECT_FALSE(g.cursor_one_row_up({1, true}).second);
    EXPECT_EQ(g.cursor_one_row_down(again).first, g.end_cursor());
}

TEST(GalleyCursor, RowAndParagraphMoves) {
    // Paragraph 1 wraps over two rows; paragraph 2 is one row.
    Galley g = make_galley({{3, false}, {2, true}, {4, false}});
    // The rows start at 0, 3 and 6: row 2 holds indices 3 to 5, and its line feed takes one more.
    EXPECT_EQ(g.cursor_row_start({4, true}), (CCursor{3, true}));
    EXPECT_EQ(g.cursor_row_end({4, true}), (CCursor{5, false}));
    EXPECT_EQ(g.cursor_paragraph_start({4, true}), (CCursor{0, true}));
    EXPECT_EQ(g.cursor_paragraph_end({1, true}), (CCursor{5, false}));
    EXPECT_EQ(g.cursor_paragraph_end({7, true}), (CCursor{10, false})) << "the last paragraph ends the galley";
}

TEST(GalleyCursor, RangeRectsCoverEachRowOfTheRange) {
    // Rows: "aaa" wrapped, "aaa" ending a paragraph, "aa".
    Galley g = make_galley({{3, false}, {3, true}, {2, false}});
    struct Case {
        size_t from, to;
        std::vector<Rectangle> rects;
    };
    const Case cases[] = {
        {1, 2, {{{10, 0}, {20, 20}}}},
        {2, 5, {{{20, 0}, {30, 20}}, {{0, 20}, {20, 40}}}},
        {3, 4, {{{0, 20}, {10, 40}}}},  // starts at the wrap: nothing on the upper row
        {5, 8, {{{20, 20}, {35, 40}}, {{0, 40}, {10, 60}}}},  // the line feed adds its width
        {8, 5, {{{20, 20}, {35, 40}}, {{0, 40}, {10, 60}}}},  // either order
        {4, 4, {{{10, 20}, {10, 40}}}},
    };
    // In the range 5 to 8, row 2 starts at 3, so index 5 is at x = 20, and the row's end at 30
    // gains the 5 points passed for the line feed. Row 3 starts at 3 + 3 + 1 = 7, so index 8 is at
    // x = 10.
    for (const Case& c : cases) EXPECT_EQ(g.range_rects(c.from, c.to, 5), c.rects) << c.from << ".." << c.to;
    EXPECT_TRUE(Galley{}.range_rects(0, 3).empty());
}

TEST(GalleyCursor, AGalleyWithoutRowsAnswersTheBegin) {
    Galley g;
    EXPECT_EQ(g.cursor_at_point(5, 5), (CCursor{0, false}));
    // There is no row to take a height from, so the rectangle is empty at the origin, whatever
    // index is asked for.
    EXPECT_EQ(g.cursor_rect({3, true}), (Rectangle{{0, 0}, {0, 0}}));
    EXPECT_EQ(g.end_cursor(), (CCursor{0, false}));
    EXPECT_EQ(g.cursor_row_end({2, false}), (CCursor{0, false}));
    EXPECT_EQ(g.cursor_paragraph_end({2, false}), (CCursor{0, false}));
    EXPECT_EQ(g.cursor_one_row_down({0, false}).first, (CCursor{0, false}));
}

}  // namespace
}  // namespace kestrine::text
