/*
 * Drives scroll areas through a headless harness and checks where the content ends up after wheel,
 * drag and scroll-to requests. The UI closure runs anew for each frame and copies the area's
 * ScrollState into a variable of the test, so the checks read the state of the last frame run.
 * Test variables captured by reference, such as a row count, take effect from the next frame on.
 * The pointer has to be placed over an area before the wheel is turned, since the wheel acts on
 * what lies under it.
 */
#include <gtest/gtest.h>

#include "gui/scroll_area.hpp"
#include "gui/testing/harness.hpp"
#include "gui/widgets.hpp"

namespace gui {
namespace {

using testing::Harness;

TEST(ScrollArea, WheelMovesTheContentAndClamps) {
    ScrollState state;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            auto out = ScrollArea::vertical().max_height(200).show(ui, [&](Ui& c) {
                for (int i = 0; i < 50; ++i) c.label("row " + std::to_string(i));
            });
            state = out.state;
        },
        {300, 400});
    h.run();
    EXPECT_FLOAT_EQ(state.offset.y, 0);
    h.hover({5, 100});
    h.scroll({0, -2});  // two lines towards the bottom
    // A line counts as 50 points, and a negative wheel delta moves the offset up: two lines give
    // 100.
    EXPECT_NEAR(state.offset.y, 100, 0.5);
    h.scroll({0, -1000});
    // The furthest offset is the content height less the 200 points in view, where the last row
    // touches the bottom edge. A thousand lines would be 50000 points, so this can only be met by
    // clamping.
    EXPECT_NEAR(state.offset.y, state.content_size.y - 200, 0.5);
    h.scroll({0, 1000});
    EXPECT_FLOAT_EQ(state.offset.y, 0);
}

TEST(ScrollArea, WheelOutsideTheAreaDoesNothing) {
    ScrollState state;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            state = ScrollArea::vertical().max_height(100).show(ui, [&](Ui& c) {
                for (int i = 0; i < 50; ++i) c.label("row");
            }).state;
        },
        {300, 400});
    h.run();
    // Inside the 300 by 400 window but well below the area, which is at most 100 high.
    h.hover({100, 300});
    h.scroll({0, -3});
    EXPECT_FLOAT_EQ(state.offset.y, 0);
}

TEST(ScrollArea, StickToBottomFollowsNewContentUntilScrolledUp) {
    int rows = 20;
    ScrollState state;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            state = ScrollArea::vertical().max_height(150).stick_to_bottom(true).show(ui, [&](Ui& c) {
                for (int i = 0; i < rows; ++i) c.label("line " + std::to_string(i));
            }).state;
        },
        {300, 400});
    h.run_until_settled();
    // The end of the content with 20 rows, kept to show below that the offset really moved on when
    // rows were added.
    float max1 = state.content_size.y - 150;
    EXPECT_NEAR(state.offset.y, max1, 0.5);
    rows = 40;
    h.run_until_settled();
    EXPECT_NEAR(state.offset.y, state.content_size.y - 150, 0.5);
    EXPECT_GT(state.offset.y, max1);

    h.hover({5, 50});
    // Three lines back from the end release the hold on the bottom.
    h.scroll({0, 3});
    // Read after the scroll and before more rows come: from here on new content must leave the
    // offset alone.
    float held = state.offset.y;
    rows = 60;
    h.run_until_settled();
    EXPECT_NEAR(state.offset.y, held, 0.5);
    EXPECT_FALSE(state.stuck_to_end[1]);
}

TEST(ScrollArea, ShowRowsBuildsOnlyTheRowsInView) {
    std::vector<size_t> built;
    ScrollState state;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            // The closure runs once per frame, so without clearing, the list would gather the rows
            // of all frames and the count below would mean nothing.
            built.clear();
            state = ScrollArea::vertical().max_height(200).show_rows(ui, 20, 10000, [&](Ui& c, size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    built.push_back(i);
                    // Each row takes exactly the 20 points promised to show_rows, which places
                    // rows by that height without building them all.
                    c.allocate_exact_size({100, 20}, Sense::none());
                }
            }).state;
        },
        {300, 400});
    h.run();
    // Ten rows of 20 points fill the 200 in view even without spacing; the two more allow for rows
    // cut at the edges.
    EXPECT_LE(built.size(), 12u);
    EXPECT_EQ(built.front(), 0u);
    float step = 20 + h.ctx().style().spacing.item_spacing.y;
    // 10000 rows have only 9999 gaps between them, so one spacing comes off the total.
    EXPECT_NEAR(state.content_size.y, step * 10000 - h.ctx().style().spacing.item_spacing.y, 1);

    h.hover({5, 50});
    h.scroll({0, -100});  // 5000 points down
    EXPECT_LE(built.size(), 12u);
    // With a spacing of 5, say, a step is 25 points and an offset of 5000 puts row 200 first; one
    // row either way is allowed.
    EXPECT_NEAR(static_cast<double>(built.front()), state.offset.y / step, 1.0);
}

// Two areas side by side, told apart by their id salts; the pointer is over the left one, so only
// that one may move.
TEST(ScrollArea, OffsetsAreKeptPerId) {
    ScrollState a, b;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            ui.horizontal_top([&](Ui& row) {
                row.allocate_ui({140, 200}, [&](Ui& col) {
                    a = ScrollArea::vertical().id_salt(Id::make("a")).max_height(100).show(col, [&](Ui& c) {
                        for (int i = 0; i < 30; ++i) c.label("a");
                    }).state;
                });
                row.allocate_ui({140, 200}, [&](Ui& col) {
                    b = ScrollArea::vertical().id_salt(Id::make("b")).max_height(100).show(col, [&](Ui& c) {
                        for (int i = 0; i < 30; ++i) c.label("b");
                    }).state;
                });
            });
        },
        {300, 400});
    h.run();
    h.hover({5, 50});
    h.scroll({0, -2});
    EXPECT_GT(a.offset.y, 0);
    EXPECT_FLOAT_EQ(b.offset.y, 0);
}

TEST(ScrollArea, ScrollToRectBringsItIntoView) {
    bool request = false;
    ScrollState state;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            state = ScrollArea::vertical().max_height(100).show(ui, [&](Ui& c) {
                for (int i = 0; i < 40; ++i) {
                    Response r = c.label("row " + std::to_string(i));
                    // Align::Max asks for the row's bottom edge to meet the bottom of the view,
                    // which is why the check below expects it at 100.
                    if (i == 30 && request) c.scroll_to_rect(r.rect, Align::Max);
                }
            }).state;
        },
        {300, 400});
    h.run();
    request = true;
    h.run();
    // The request is withdrawn before another frame, so the row has to stay in place without being
    // asked for again.
    request = false;
    h.run();
    auto row = h.find_text("row 30");
    ASSERT_TRUE(row);
    EXPECT_NEAR(row->rect.max.y, 100, 1);
}

TEST(ScrollArea, ScrollBarDragMovesTheContent) {
    ScrollState state;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            state = ScrollArea::vertical().max_height(200).auto_shrink(false, true).show(ui, [&](Ui& c) {
                for (int i = 0; i < 100; ++i) c.label("row");
            }).state;
        },
        {300, 400});
    h.run_frames(2);
    auto bars = h.find_by_role(WidgetRole::ScrollBar);
    ASSERT_EQ(bars.size(), 1u);
    // At offset 0 the handle sits at the top of the bar, so a point 5 below the top edge grabs it.
    Pos2 top{bars[0].rect.center().x, bars[0].rect.min.y + 5};
    h.drag(top, top + Vec2{0, 50});
    // The content moves further than the pointer: 50 points are about a quarter of a 200-point
    // bar, and so about a quarter of the height of 100 rows.
    EXPECT_GT(state.offset.y, 100);
}

}  // namespace
}  // namespace gui
