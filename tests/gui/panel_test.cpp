/*
 * Puts side and bottom panels through drags, double clicks and content changes, and checks the
 * space they take and what they leave for the centre. The side panel cases share PanelApp, whose
 * call operator draws one frame and stores the rectangles and state for the test to read. Edge
 * panels are shown before the central one, which gets the room still free. Gestures aim at the
 * panel's edge by coordinates, so a drag has to start where the last step left that edge.
 */
#include <gtest/gtest.h>

#include "gui/panel.hpp"
#include "gui/testing/harness.hpp"
#include "gui/widgets.hpp"

namespace gui {
namespace {

using testing::Harness;

struct PanelApp {
    bool expanded = true;
    Rect panel_rect;
    Rect central_rect;
    bool content_drawn = false;

    void operator()(Context& ctx) {
        // Reset on each frame, so true means that the content ran in the last frame drawn.
        content_drawn = false;
        // The expanded flag is written here as well as read: a double click on the edge or a drag
        // flips it, and the tests see the change in the field.
        auto out = SidePanel::left(Id::make("side"))
                       .default_width(290)
                       .width_range(230, 440)
                       .show_collapsible(ctx, expanded, [&](Ui& ui) {
                           content_drawn = true;
                           ui.label("sidebar");
                       });
        panel_rect = out.response.rect;
        CentralPanel().show(ctx, [&](Ui& ui) { central_rect = ui.max_rect(); });
    }
};

TEST(SidePanel, DefaultWidthAndCentralPanelTakesTheRest) {
    PanelApp app;
    Harness h([&](Context& ctx) { app(ctx); }, {1000, 600});
    h.run();
    EXPECT_FLOAT_EQ(app.panel_rect.width(), 290);
    EXPECT_GE(app.central_rect.min.x, 290);
}

TEST(SidePanel, DraggingTheEdgeResizesWithinTheRangeAndPersists) {
    PanelApp app;
    Harness h([&](Context& ctx) { app(ctx); }, {1000, 600});
    h.run_frames(2);
    h.drag({290, 300}, {350, 300});
    EXPECT_NEAR(app.panel_rect.width(), 350, 0.5);
    h.drag({350, 300}, {900, 300});
    // The pointer goes on to 900, but the width stops at the upper end of the range.
    EXPECT_FLOAT_EQ(app.panel_rect.width(), 440);

    std::string saved = h.ctx().save_memory();
    PanelApp again;
    Harness h2([&](Context& ctx) { again(ctx); }, {1000, 600});
    // Loaded before the first frame, so that the panel with the same id starts from the saved 440
    // and not from its default of 290.
    ASSERT_TRUE(h2.ctx().load_memory(saved));
    h2.run();
    EXPECT_FLOAT_EQ(again.panel_rect.width(), 440);
}

TEST(SidePanel, EdgeGesturesCollapseAndExpand) {
    PanelApp app;
    Harness h([&](Context& ctx) { app(ctx); }, {1000, 600});
    h.run_frames(2);
    h.double_click_at({290, 300});
    EXPECT_FALSE(app.expanded);
    // Collapsing takes time, so the clock is moved on before the width is expected to be 0.
    h.advance_time(1.0);
    h.run_until_settled();
    EXPECT_FALSE(app.content_drawn);
    EXPECT_FLOAT_EQ(app.panel_rect.width(), 0);

    // The collapsed edge is still there: dragging it out expands.
    h.drag({1, 300}, {80, 300});
    EXPECT_TRUE(app.expanded);
    h.advance_time(1.0);
    h.run_until_settled();
    EXPECT_TRUE(app.content_drawn);
    // The drag ended at 80, below the minimum of 230, so the panel opens at its remembered width
    // and not at the pointer.
    EXPECT_FLOAT_EQ(app.panel_rect.width(), 290);

    // Dragging far below the minimum collapses without changing the remembered width.
    h.drag({290, 300}, {20, 300});
    EXPECT_FALSE(app.expanded);
    // A panel built with the same id and settings can be asked for the remembered width without
    // being shown.
    EXPECT_FLOAT_EQ(SidePanel::left(Id::make("side")).default_width(290).width_range(230, 440).expanded_width(h.ctx()), 290);
}

TEST(SidePanel, CollapseIsAnimated) {
    PanelApp app;
    Harness h([&](Context& ctx) { app(ctx); }, {1000, 600});
    h.run_frames(2);
    app.expanded = false;
    h.run();
    h.run();
    // Two frames after the flag changed the panel is partway: narrower than 290 but not yet gone.
    EXPECT_GT(app.panel_rect.width(), 0);
    EXPECT_LT(app.panel_rect.width(), 290);
    // A delay of 0 asks for the next frame at once, so the animation goes on without any input.
    EXPECT_EQ(h.last_output().repaint_delay, 0);
}

TEST(TopBottomPanel, TakesItsContentHeightAndLeavesTheRest) {
    Rect bottom, central;
    Harness h(
        [&](Context& ctx) {
            bottom = TopBottomPanel::bottom(Id::make("bar")).min_height(20).show(ctx, [&](Ui& ui) {
                ui.allocate_exact_size({10, 50}, Sense::none());
            }).response.rect;
            CentralPanel().show(ctx, [&](Ui& ui) { central = ui.max_rect(); });
        },
        {400, 300});
    h.run_until_settled();
    EXPECT_GE(bottom.height(), 50);
    EXPECT_FLOAT_EQ(bottom.max.y, 300);
    EXPECT_LE(central.max.y, bottom.min.y);
}

TEST(TopBottomPanel, BottomContentThatChangesHeightIsInPlaceOnItsFirstFrame) {
    // Content that grows or shrinks between two frames, drawn once with the new count.
    struct Case {
        size_t before, after;
    };
    // The top edge of a bottom panel depends on the height of its content, so both growing and
    // shrinking are tried.
    for (const Case c : {Case{1, 4}, Case{4, 1}}) {
        size_t rows = c.before;
        Rect bottom, central;
        Harness h(
            [&](Context& ctx) {
                // Only the panel paints: every shape of the pass is the panel's.
                bottom = TopBottomPanel::bottom(Id::make("bar")).show(ctx, [&](Ui& ui) {
                    for (size_t i = 0; i < rows; ++i) ui.button("row " + std::to_string(i));
                }).response.rect;
                central = ctx.available_rect();
            },
            {400, 300});
        h.run_until_settled();
        rows = c.after;
        // A single frame with the new count: a panel placed by the previous frame's height would
        // be out of place here.
        h.run();
        SCOPED_TRACE(std::to_string(c.before) + " to " + std::to_string(c.after));
        EXPECT_FLOAT_EQ(bottom.max.y, 300);
        EXPECT_LE(central.max.y, bottom.min.y);
        // Painted there too: each row's button shows where its widget is, beside the panel's fill.
        const kestrine::PixelImage image = h.render();
        size_t shown = 0;
        for (const WidgetInfo& w : h.widgets()) {
            // Searching backwards from position 0 can match only at the start, so this keeps the
            // texts that begin with "row ".
            if (w.text.rfind("row ", 0) != 0) continue;
            ++shown;
            EXPECT_GE(w.rect.min.y, bottom.min.y) << w.text;
            EXPECT_LE(w.rect.max.y, bottom.max.y) << w.text;
            const auto y = static_cast<size_t>(w.rect.center().y);
            // One sample lies just inside the button's left edge, the other 20 points past its
            // right edge on the panel's fill. A button painted elsewhere would be expected to
            // leave the same fill at both.
            EXPECT_NE(image.at(static_cast<size_t>(w.rect.min.x) + 3, y), image.at(static_cast<size_t>(w.rect.max.x) + 20, y))
                << w.text;
        }
        // Without the count, the loop could pass having matched no row at all.
        EXPECT_EQ(shown, c.after);
        // The last row takes a click at once, where it is seen.
        if (c.after > c.before) {
            EXPECT_TRUE(h.click("row 3"));
        }
    }
}

}  // namespace
}  // namespace gui
