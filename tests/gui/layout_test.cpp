/*
 * Draws small closures through the harness and compares the rectangles or text they report with
 * positions worked out by hand. Most cases copy rectangles out of the closure by reference, run a
 * frame and then look at the copies. The label cases ask the harness for its record of the drawn
 * widgets instead, and the text block case lays out text on a bare Context. Expected numbers rest
 * on the screen size and spacing a case sets, or on the harness's defaults where it sets none.
 */
#include <gtest/gtest.h>

#include "gui/grid.hpp"
#include "gui/testing/harness.hpp"
#include "gui/widgets.hpp"

namespace gui {
namespace {

using testing::Harness;

TEST(Layout, TopDownStacksWithItemSpacing) {
    std::vector<Rect> rects;
    auto h = Harness::for_ui([&](Ui& ui) {
        // The closure runs again for each frame, so clearing keeps one frame's rectangles, which
        // the size check below relies on.
        rects.clear();
        ui.spacing_mut().item_spacing = {8, 5};
        rects.push_back(ui.allocate_exact_size({50, 20}, Sense::none()).first);
        rects.push_back(ui.allocate_exact_size({70, 10}, Sense::none()).first);
        ui.add_space(7);
        rects.push_back(ui.allocate_exact_size({10, 10}, Sense::none()).first);
    });
    h.run();
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0], Rect::from_min_size({0, 0}, {50, 20}));
    EXPECT_EQ(rects[1], Rect::from_min_size({0, 25}, {70, 10}));
    // This comes to 47: the second item ends at 35, then come one gap of 5 and the 7 of add_space.
    // The added space brings no second gap with it.
    EXPECT_EQ(rects[2], Rect::from_min_size({0, 35 + 5 + 7 + 5 - 5}, {10, 10}));
}

struct DirectionCase {
    const char* name;
    Layout layout;
    // Where a 20 by 10 item must land in a 200 by 100 area at the origin.
    Rect first;
};

class Directions : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(Directions, FirstItemGoesToTheStartOfTheMainDirection) {
    Rect first;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            // A fixed area smaller than the screen keeps the screen's size out of the expected
            // numbers.
            ui.allocate_ui_at_rect(Rect::from_min_size({0, 0}, {200, 100}), [&](Ui& area) {
                area.with_layout(GetParam().layout, [&](Ui& inner) {
                    first = inner.allocate_exact_size({20, 10}, Sense::none()).first;
                });
            });
        },
        {400, 300});
    h.run();
    EXPECT_EQ(first, GetParam().first) << GetParam().name;
}

// Centring leaves half the spare room before the item: (200 - 20) / 2 = 90 across and (100 - 10) /
// 2 = 45 down. Aligning to the far side leaves the whole of it: 180 across and 90 down.
INSTANTIATE_TEST_SUITE_P(
    All, Directions,
    ::testing::Values(DirectionCase{"top-down left", Layout::top_down(Align::Min), Rect::from_min_size({0, 0}, {20, 10})},
                      DirectionCase{"top-down centre", Layout::top_down(Align::Center), Rect::from_min_size({90, 0}, {20, 10})},
                      DirectionCase{"top-down right", Layout::top_down(Align::Max), Rect::from_min_size({180, 0}, {20, 10})},
                      DirectionCase{"bottom-up", Layout::bottom_up(Align::Min), Rect::from_min_size({0, 90}, {20, 10})},
                      DirectionCase{"left-to-right centred", Layout::left_to_right(Align::Center), Rect::from_min_size({0, 45}, {20, 10})},
                      DirectionCase{"right-to-left centred", Layout::right_to_left(Align::Center), Rect::from_min_size({180, 45}, {20, 10})}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest takes only letters, digits and underscores in a parameter name, and the names
        // must differ: "top-down left" becomes "top_down_left".
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(Layout, PlainRowRunsRightToLeftInsideRightAlignedColumn) {
    Rect a, b;
    auto h = Harness::for_ui([&](Ui& ui) {
        ui.with_layout(Layout::top_down(Align::Max), [&](Ui& col) {
            col.horizontal([&](Ui& row) {
                a = row.allocate_exact_size({30, 10}, Sense::none()).first;
                b = row.allocate_exact_size({30, 10}, Sense::none()).first;
            });
        });
    });
    h.run();
    // The first item ends at the right edge of the default 800-point width; the second lies to its
    // left with a gap between them.
    EXPECT_FLOAT_EQ(a.max.x, 800);
    EXPECT_LT(b.max.x, a.min.x);
}

TEST(Layout, WrappingRowMovesToTheNextLine) {
    std::vector<Rect> rects;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            rects.clear();
            ui.spacing_mut().item_spacing = {10, 4};
            ui.horizontal_wrapped([&](Ui& row) {
                for (int i = 0; i < 3; ++i) rects.push_back(row.allocate_exact_size({40, 20}, Sense::none()).first);
            });
        },
        {100, 200});
    h.run();
    ASSERT_EQ(rects.size(), 3u);
    // Two items and a gap take 40 + 10 + 40 = 90 of the 100 points. A third would run from 100 to
    // 140, so it starts a new line at 0.
    EXPECT_FLOAT_EQ(rects[1].min.x, 50);
    EXPECT_FLOAT_EQ(rects[2].min.x, 0);
    EXPECT_GT(rects[2].min.y, rects[0].max.y);
}

TEST(Layout, ColumnsShareTheWidthEqually) {
    std::vector<Rect> rects;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            rects.clear();
            ui.spacing_mut().item_spacing = {10, 4};
            ui.columns(3, [&](std::vector<Ui>& cols) {
                for (Ui& c : cols) rects.push_back(c.max_rect());
            });
        },
        {320, 200});
    h.run();
    ASSERT_EQ(rects.size(), 3u);
    // Two gaps of 10 leave 300 of the 320 points, so the columns are 100 wide and start at 0, 110
    // and 220.
    EXPECT_FLOAT_EQ(rects[0].width(), 100);
    EXPECT_FLOAT_EQ(rects[1].min.x, 110);
    EXPECT_FLOAT_EQ(rects[2].max.x, 320);
}

TEST(Layout, IndentShiftsChildrenAndMinWidthIsKept) {
    Rect inner;
    Rect child_min;
    auto h = Harness::for_ui([&](Ui& ui) {
        ui.indent("tree", [&](Ui& i) { inner = i.allocate_exact_size({10, 10}, Sense::none()).first; });
        ui.allocate_ui_with_layout({300, 20}, Layout::left_to_right(), [&](Ui& c) {
            // Nothing is placed in this row, so its width can come only from the minimum set here.
            c.set_min_width(250);
            child_min = c.min_rect();
        });
    });
    h.run();
    EXPECT_FLOAT_EQ(inner.min.x, 18);
    EXPECT_GE(child_min.width(), 250);
}

TEST(Labels, WrapAtTheAvailableWidthAndTruncateWithEllipsis) {
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            ui.label(text);
            ui.add(Label(RichText("cut " + text)).truncate());
        },
        {150, 400});
    h.run();
    auto wrapped = h.find(text, WidgetRole::Label);
    ASSERT_TRUE(wrapped);
    EXPECT_LE(wrapped->rect.width(), 150);
    EXPECT_GT(wrapped->rect.height(), 40);  // several rows
    // Looked up by its opening words, because the recorded text is the shortened one and not the
    // full source string.
    auto shown = h.find_text("cut one");
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->text.find("\u2026"), std::string::npos);
    EXPECT_LE(shown->rect.width(), 150);
    EXPECT_LT(shown->rect.height(), 20);
}

TEST(Labels, RichTextSizesAndColours) {
    auto h = Harness::for_ui([&](Ui& ui) {
        ui.label(RichText("small").size(10));
        ui.label(RichText("large").size(30).color(rgb(200, 10, 10)));
    });
    h.run();
    auto small = h.find_text("small");
    auto large = h.find_text("large");
    ASSERT_TRUE(small && large);
    EXPECT_GT(large->rect.height(), small->rect.height() * 2);
}

TEST(Grid, CellsLineUpInColumns) {
    std::vector<Rect> cells;
    auto h = Harness::for_ui([&](Ui& ui) {
        cells.clear();
        Grid(Id::make("grid")).spacing({30, 14}).show(ui, [&](Ui& g) {
            cells.push_back(g.label("a").rect);
            cells.push_back(g.label("second column").rect);
            g.end_row();
            cells.push_back(g.label("a much longer first cell").rect);
            cells.push_back(g.label("b").rect);
            g.end_row();
        });
    });
    // The second cell of the first row is placed before the longer first cell of the next row is
    // measured, so the column can line up only with widths learnt in an earlier frame.
    h.run_frames(3);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_FLOAT_EQ(cells[1].min.x, cells[3].min.x);
    EXPECT_GE(cells[1].min.x, cells[2].max.x + 30 - 0.01f);
    EXPECT_GE(cells[2].min.y, cells[0].max.y + 14 - 0.01f);
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

TEST(TextBlocks, RowsCoverTheTextByBytes) {
    Context ctx;
    ctx.begin_pass({});
    const std::string text = "alpha beta gamma delta\nsecond paragraph é";
    auto block = ctx.layout(TextJob::simple(text, {14, FontFamily::proportional()}, Color::WHITE, 90));
    ctx.end_pass();
    ASSERT_GE(block->rows.size(), 3u);
    EXPECT_EQ(block->rows.front().byte_start, 0u);
    // Offsets count bytes, not characters: the final é takes two in UTF-8, and the last row must
    // still end at text.size().
    EXPECT_EQ(block->rows.back().byte_end, text.size());
    std::string joined;
    for (size_t i = 0; i < block->rows.size(); ++i) {
        const TextRow& r = block->rows[i];
        ASSERT_LE(r.byte_start, r.byte_end);
        if (i > 0) {
            // Rows may leave bytes between them, such as the newline, but must not overlap or run
            // backwards.
            EXPECT_GE(r.byte_start, block->rows[i - 1].byte_end);
        }
        EXPECT_LE(r.rect.width(), 90.5f);
        joined += text.substr(r.byte_start, r.byte_end - r.byte_start);
    }
    // If this paragraph wraps, the match holds only when the space at the break belongs to one of
    // the rows.
    EXPECT_NE(joined.find("second paragraph é"), std::string::npos);
    EXPECT_EQ(block->shown, text);
}

}  // namespace
}  // namespace gui
