/*
 * Breaks shaped paragraphs into rows and compares the text of each row with what is expected. The
 * glyphs are 10 points wide, so a limit of 45 holds four of them and each break can be worked out
 * by hand. The helpers build a paragraph and a request, run the breaker and turn its rows back
 * into strings, handing over the raw rows when a test also needs positions or line feed flags.
 */
#include <gtest/gtest.h>

#include "kestrine/src/text/text_layout.hpp"

namespace kestrine::text::text_layout {
namespace text_break_test {

// A shaped paragraph of 10-point glyphs (at 1 pixel per point), after an optional indent.
LayoutParagraph paragraph(std::u32string_view text, float indent = 0) {
    LayoutParagraph p;
    float x = indent;
    for (char32_t c : text) {
        PlacedGlyph g;
        g.ch = c;
        g.pos = {x, NAN};
        g.advance = 10;
        g.line_height = 16;
        p.glyphs.push_back(g);
        x += 10;
    }
    p.pen_x = x;
    p.empty_height = 16;
    return p;
}

TextLayoutRequest request(float width, size_t row_limit = SIZE_MAX) {
    TextLayoutRequest r;
    r.wrap.width_limit = width;
    r.wrap.row_limit = row_limit;
    r.round_to_ui_grid = false;
    return r;
}

std::u32string row_text(const RowPlacement& r) {
    std::u32string s;
    for (const PlacedGlyph& g : r.row->glyphs) s += g.ch;
    return s;
}

std::vector<std::u32string> rows_of(std::vector<LayoutParagraph> paras, const TextLayoutRequest& req,
                                    BrokenRows* out = nullptr) {
    BrokenRows broken = break_rows(paras, req, 1.0f);
    std::vector<std::u32string> texts;
    // The strings are read before the rows are moved out, since the move leaves broken without
    // them.
    for (const RowPlacement& r : broken.rows) texts.push_back(row_text(r));
    if (out) *out = std::move(broken);
    return texts;
}

TEST(TextBreak, PrefersTheLastSpaceAndStartsTheNextRowAtZero) {
    BrokenRows broken;
    auto rows = rows_of({paragraph(U"hello world")}, request(90), &broken);
    ASSERT_EQ(rows, (std::vector<std::u32string>{U"hello ", U"world"}));
    // The w stood at 60 in the paragraph; the wrapped row shifts its glyphs back so that it starts
    // at 0.
    EXPECT_EQ(broken.rows[1].row->glyphs[0].pos.x, 0.0f);
    EXPECT_EQ(broken.rows[1].origin.x, 0.0f);
    EXPECT_FALSE(broken.rows[0].newline_after) << "a wrap inside a paragraph is no line feed";
}

TEST(TextBreak, CandidateKindsInOrderOfPreference) {
    struct Case {
        const char* what;
        std::u32string text;
        float width;
        bool any_char;
        std::vector<std::u32string> rows;
    };
    // At 55, "ab-cdef" overflows at e, so the row falls back to the hyphen. In "go e-mail" the m
    // overflows and the space wins, but the hyphen already passed must be remembered, because
    // "e-mail" needs 60 and has to break again there. With a limit of 25 the ideographic full stop
    // would start the second row, so the break moves back and the ideograph before the stop goes
    // down with it.
    const Case cases[] = {
        {"a long word breaks before the overflowing glyph", U"abcdefgh", 45, false, {U"abcd", U"efgh"}},
        {"the first glyph stays even when it alone is too wide", U"ab", 5, false, {U"a", U"b"}},
        {"a hyphen beats plain letters", U"ab-cdef", 55, false, {U"ab-", U"cdef"}},
        {"punctuation when there is no hyphen", U"ab.cdef", 55, false, {U"ab.", U"cdef"}},
        {"a space beats a later hyphen", U"a bc-def", 75, false, {U"a ", U"bc-def"}},
        {"a hyphen after the space chosen for a break is kept for the next row", U"go e-mail", 55, false,
         {U"go ", U"e-", U"mail"}},
        {"any char ignores word boundaries", U"ab cdef", 55, true, {U"ab cd", U"ef"}},
        {"no-break space is not a break", U"ab\u00A0cdef", 55, false, {U"ab\u00A0cd", U"ef"}},
        {"between ideographs", U"\u65E5\u672C\u8A9E\u6587", 25, false, {U"\u65E5\u672C", U"\u8A9E\u6587"}},
        {"never before an ideographic full stop", U"\u65E5\u672C\u3002\u6587", 25, false,
         {U"\u65E5", U"\u672C\u3002", U"\u6587"}},
        {"before a small tsu by the before-CJK rule", U"\u65E5\u672C\u30C3", 25, false, {U"\u65E5\u672C", U"\u30C3"}},
    };
    for (const Case& c : cases) {
        TextLayoutRequest r = request(c.width);
        r.wrap.break_at_any_char = c.any_char;
        EXPECT_EQ(rows_of({paragraph(c.text)}, r), c.rows) << c.what;
    }
}

TEST(TextBreak, AnIndentThatLeavesNoRoomGivesAnEmptyFirstRow) {
    BrokenRows broken;
    auto rows = rows_of({paragraph(U"abcd", 30)}, request(50), &broken);
    // The letters a and b would fit between 30 and 50, yet the word is not split: the indented row
    // has no break point of its own, so it stays empty and the whole word moves to the next row,
    // where it needs only 40.
    ASSERT_EQ(rows, (std::vector<std::u32string>{U"", U"abcd"}));
    EXPECT_EQ(broken.rows[1].origin.x, 0.0f);
    EXPECT_EQ(broken.rows[1].row->glyphs[0].pos.x, 0.0f);
}

TEST(TextBreak, WidthLimitIsInclusiveAndTheUiGridAllowsHalfAPoint) {
    EXPECT_EQ(rows_of({paragraph(U"abcde")}, request(50)).size(), 1u);
    // The five glyphs need 50. A limit of 49.6 is 0.4 short, which splits the row when the limit
    // is exact but is tolerated on the UI grid.
    EXPECT_EQ(rows_of({paragraph(U"abcde")}, request(49.6f)).size(), 2u);
    TextLayoutRequest grid = request(49.6f);
    grid.round_to_ui_grid = true;
    EXPECT_EQ(rows_of({paragraph(U"abcde")}, grid).size(), 1u);
}

TEST(TextBreak, ZeroAndNegativeWidthsPutEveryGlyphOnItsOwnRow) {
    // A row keeps its first glyph however narrow the limit, so each row uses up at least one glyph
    // and the breaking comes to an end.
    for (float w : {0.0f, -20.0f}) {
        EXPECT_EQ(rows_of({paragraph(U"ab c")}, request(w)),
                  (std::vector<std::u32string>{U"a", U"b", U" ", U"c"}))
            << w;
    }
}

TEST(TextBreak, LineFeedsMarkTheLastRowOfEveryParagraphButTheLast) {
    BrokenRows broken;
    LayoutParagraph empty;
    empty.empty_height = 16;
    // The limit of 35 splits the first paragraph into "ab " and "cd", so rows 0 and 1 belong to it
    // and only row 1 ends at a line feed.
    rows_of({paragraph(U"ab cd"), empty, paragraph(U"ef")}, request(35), &broken);
    ASSERT_EQ(broken.rows.size(), 4u);
    EXPECT_FALSE(broken.rows[0].newline_after);
    EXPECT_TRUE(broken.rows[1].newline_after);
    EXPECT_TRUE(broken.rows[2].newline_after);
    EXPECT_EQ(broken.rows[2].row->size, (Vector{0, 16})) << "an empty paragraph is one empty row";
    EXPECT_FALSE(broken.rows[3].newline_after);
}

TEST(TextBreak, RowLimitStopsMidParagraphAndDropsTheRest) {
    BrokenRows broken;
    auto rows = rows_of({paragraph(U"ab cd ef"), paragraph(U"gh")}, request(35, 2), &broken);
    // A third row, ef, would exceed the row limit, so it is dropped together with the second
    // paragraph.
    EXPECT_EQ(rows, (std::vector<std::u32string>{U"ab ", U"cd "}));
    EXPECT_TRUE(broken.truncated);
    BrokenRows exact;
    rows_of({paragraph(U"ab")}, request(35, SIZE_MAX), &exact);
    EXPECT_FALSE(exact.truncated) << "an unlimited row count never truncates";
}

TEST(TextBreak, NoLineStartListHasItsNinetyCharacters) {
    EXPECT_EQ(NO_LINE_START_CHARS.size(), 249u);
    // The small tsu, U+30C3, is on the list although the breaker may still start a row with it
    // under its before-CJK rule.
    for (char32_t c : {U')', U'\u3002', U'\u30C3', U'\u2026', U'?'}) EXPECT_TRUE(is_no_line_start(c));
    EXPECT_FALSE(is_no_line_start(U'a'));
    EXPECT_TRUE(is_cjk(U'\u3041'));
    EXPECT_FALSE(is_cjk(U'\uAC00')) << "Hangul is not CJK here";
    EXPECT_TRUE(is_whitespace(U'\u3000'));
    EXPECT_FALSE(is_whitespace(U'\u200B'));
}

}  // namespace text_break_test
}  // namespace kestrine::text::text_layout
