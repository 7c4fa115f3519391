/*
 * These tests check how a text layout request collects its spans and how finished galleys are
 * joined into one. Small helpers build formats, rows, galleys and requests by hand, so the
 * expected positions can be worked out on paper. The append tests feed two pieces of text to a
 * request and look at the spans that result. The concat tests check a whole joined galley, while
 * the join_rows tests call the joining step directly, with the row list, bounds and ink bounds
 * carried from one call to the next.
 */
#include "kestrine/src/text/text_layout_types.hpp"

#include <gtest/gtest.h>

namespace kestrine::text {
namespace {

// Two calls with the same size must give formats that compare equal, since the append cases build
// each side separately.
TextSpanFormat format(float size = 14.0f) { return TextSpanFormat::simple({size, FontFamily::proportional()}, Color::WHITE); }

TEST(TextLayoutRequestAppend, ExtendsTheLastSpanOnlyForGapZeroAndAnEqualFormat) {
    struct Case {
        const char* what;
        // A first gap of 5 followed by a second gap of 0 shows that the gap of the new append
        // decides, not the one stored in the last span.
        float first_gap;
        float second_gap;
        TextSpanFormat second;
        size_t spans;
    };
    TextSpanFormat nan_format = format();
    // NaN is unequal to itself, so this format does not even match its own copy.
    nan_format.letter_spacing = NAN;
    const Case cases[] = {
        {"equal format, gap 0", 0.0f, 0.0f, format(), 1},
        {"equal format after an append with another gap", 5.0f, 0.0f, format(), 1},
        {"negative zero counts as zero", 5.0f, -0.0f, format(), 1},
        {"a gap starts a new span", 0.0f, 2.0f, format(), 2},
        {"another format starts a new span", 0.0f, 0.0f, format(15.0f), 2},
    };
    for (const Case& c : cases) {
        TextLayoutRequest r;
        r.append("ab", c.first_gap, format());
        r.append("cde", c.second_gap, c.second);
        ASSERT_EQ(r.spans.size(), c.spans) << c.what;
        EXPECT_EQ(r.text, "abcde");
        // The last span ends at 2 + 3 = 5 whether it was extended or newly added.
        EXPECT_EQ(r.spans.back().text_range.end, 5u) << c.what;
    }
    TextLayoutRequest r;
    r.append("a", 0, nan_format);
    r.append("b", 0, nan_format);
    EXPECT_EQ(r.spans.size(), 2u) << "a NaN never matches";
}

// The span covers no bytes but still carries the gap of 3, which would be lost if empty text were
// skipped.
TEST(TextLayoutRequestAppend, EmptyTextOnARequestWithoutSpansStillAddsASpan) {
    TextLayoutRequest r;
    r.append("", 3.0f, format());
    ASSERT_EQ(r.spans.size(), 1u);
    EXPECT_EQ(r.spans[0].text_range, (ByteRange{0, 0}));
    EXPECT_EQ(r.spans[0].leading_gap, 3.0f);
}

std::shared_ptr<GalleyRow> row(Vector size, Rectangle ink) {
    auto r = std::make_shared<GalleyRow>();
    r->size = size;
    r->ink_bounds = ink;
    return r;
}

// Bounds grow to the lowest row bottom and the widest row, so rows 12 high at y 0 and 12 reach y
// 24. A row's x origin does not count towards the width, and the galley's own ink bounds are not
// filled in.
std::shared_ptr<const Galley> galley(std::vector<RowPlacement> rows) {
    auto g = std::make_shared<Galley>();
    g->rows = std::move(rows);
    for (const RowPlacement& p : g->rows) {
        g->bounds.max.y = std::max(g->bounds.max.y, p.origin.y + p.row->size.y);
        g->bounds.max.x = std::max(g->bounds.max.x, p.row->size.x);
    }
    g->natural_size = g->bounds.size();
    return g;
}

std::shared_ptr<const TextLayoutRequest> request(bool ui_grid, float width = INFINITY) {
    auto r = std::make_shared<TextLayoutRequest>();
    r->round_to_ui_grid = ui_grid;
    r->wrap.width_limit = width;
    return r;
}

TEST(GalleyConcat, StacksParagraphsAndMarksTheLineFeedsBetweenThem) {
    auto a = galley({{row({40, 20}, {{0, 0}, {40, 20}}), {0, 0}, false}});
    auto b = galley({{row({30, 12}, {{0, 0}, {30, 12}}), {0, 0}, true}});
    Galley g = Galley::concat(request(false), {a, b}, 1.0f);
    ASSERT_EQ(g.rows.size(), 2u);
    // The second paragraph starts where the first one ends, at its height of 20.
    EXPECT_EQ(g.rows[1].origin, (Point{0, 20}));
    // This row was built with the flag false; it turns true because another paragraph follows.
    EXPECT_TRUE(g.rows[0].newline_after);
    EXPECT_TRUE(g.rows[1].newline_after) << "the last row keeps its own flag";
    EXPECT_EQ(g.rows[0].row, a->rows[0].row) << "rows are shared, not copied";
    // The width is the larger of 40 and 30, and the heights add up to 20 + 12.
    EXPECT_EQ(g.bounds, (Rectangle{{0, 0}, {40, 32}}));
    EXPECT_EQ(g.natural_size, (Vector{40, 32}));
}

TEST(GalleyConcat, OfNothingHasNoRowsAndZeroBounds) {
    Galley g = Galley::concat(request(false), {}, 1.0f);
    EXPECT_TRUE(g.rows.empty());
    EXPECT_EQ(g.bounds, (Rectangle{{0, 0}, {0, 0}}));
    // The ink bounds stay the empty union, unlike the layout bounds, which are a real rectangle of
    // zero size.
    EXPECT_EQ(g.ink_bounds, Rectangle::nothing());
    EXPECT_FALSE(g.truncated);
}

TEST(GalleyConcat, UiGridRoundsRowSizesCopyingOnlyRowsThatChange) {
    auto a = galley({{row({10.01f, 12}, {{0, 0}, {10, 12}}), {0, 0}, false}});
    auto b = galley({{row({10.0f, 12}, {{0, 0}, {10, 12}}), {0, 0}, false}});
    Galley g = Galley::concat(request(true), {a, b}, 1.0f);
    EXPECT_EQ(g.rows[0].row->size.x, 10.0f);
    EXPECT_NE(g.rows[0].row, a->rows[0].row) << "a shared row is copied before it changes";
    EXPECT_EQ(a->rows[0].row->size.x, 10.01f);
    EXPECT_EQ(g.rows[1].row, b->rows[0].row) << "an unchanged row stays shared";
}

TEST(GalleyJoinRows, MovesRowsDownSnapsThemAndGrowsBothRectangles) {
    // Galley A: one row; galley B: two rows (the worked example of the joining step).
    auto a = galley({{row({40, 12}, {{1, 2}, {39, 11}}), {0, 0}, false}});
    auto b = galley({{row({30, 12}, {{0, 1}, {29, 11}}), {0, 0}, false},
                     {row({30, 12}, {{0, 1}, {29, 11}}), {0, 12}, false}});
    std::vector<RowPlacement> joined;
    Rectangle bounds{{0, 0}, {0, 0}};
    // Starting from the empty union makes the first result exactly the first row's ink.
    Rectangle ink = Rectangle::nothing();
    // The final argument false says that another galley follows, which sets the line feed flag on
    // this galley's last row.
    Galley::join_rows(joined, *a, 0, 1.0f, bounds, ink, false);
    EXPECT_TRUE(joined[0].newline_after);
    EXPECT_EQ(bounds, (Rectangle{{0, 0}, {40, 12}}));
    EXPECT_EQ(ink, (Rectangle{{1, 2}, {39, 11}}));
    // The height is 12 at this point, so the origins 0 and 12 in b become 12 and 24.
    Galley::join_rows(joined, *b, bounds.height(), 1.0f, bounds, ink, true);
    ASSERT_EQ(joined.size(), 3u);
    EXPECT_EQ(joined[1].origin, (Point{0, 12}));
    EXPECT_EQ(joined[2].origin, (Point{0, 24}));
    EXPECT_FALSE(joined[1].newline_after);
    EXPECT_FALSE(joined[2].newline_after);
    EXPECT_EQ(bounds, (Rectangle{{0, 0}, {40, 36}}));
    // The ink of b moves down to y 13 to 23 and 25 to 35, and its left edge 0 and bottom 35 widen
    // the union.
    EXPECT_EQ(ink, (Rectangle{{0, 2}, {39, 35}}));
}

TEST(GalleyJoinRows, SnapsBothAxesHalvesAwayFromZeroAndPassesOverEmptyInk) {
    struct Case {
        Point origin;
        float offset;
        float ppp;
        Point expected;
    };
    // In the first case y is (10.3 + 20) * 2 = 60.6, which rounds to 61 pixels and gives 30.5
    // points; x goes from 0.6 to 1 pixel, or 0.5 points.
    const Case cases[] = {
        {{0.3f, 10.3f}, 20, 2.0f, {0.5f, 30.5f}},
        {{2.5f, 0}, 0, 1.0f, {3, 0}},
        {{-0.5f, 0}, 0, 1.0f, {-1, 0}},
    };
    for (const Case& c : cases) {
        auto g = galley({{row({1, 1}, Rectangle::nothing()), c.origin, false}});
        std::vector<RowPlacement> joined;
        Rectangle bounds{{0, 0}, {0, 0}};
        Rectangle ink = Rectangle::nothing();
        Galley::join_rows(joined, *g, c.offset, c.ppp, bounds, ink, true);
        EXPECT_EQ(joined[0].origin, c.expected);
        EXPECT_EQ(ink, Rectangle::nothing()) << "empty ink bounds leave the union unchanged";
    }
}

}  // namespace
}  // namespace kestrine::text
