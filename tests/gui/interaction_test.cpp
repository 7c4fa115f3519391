/*
 * Draws small interfaces in a test harness, feeds them simulated pointer input and checks which
 * widget reports hover, clicks, drags, tooltips and selection. The drawing callbacks run again for
 * each frame and leave their results in captured locals, which the test body reads after driving
 * the harness. A first run comes before any lookup, because widgets are found, with their
 * rectangles, only once they have been drawn. The last test also carries saved state from one
 * harness into another.
 */
#include <gtest/gtest.h>

#include "gui/area.hpp"
#include "gui/testing/harness.hpp"
#include "gui/widgets.hpp"

namespace gui {
namespace {

using testing::Harness;

// The click flags gather over frames until the probe is reset, while the hover and contains flags
// hold the latest frame only.
struct RowProbe {
    bool row_clicked = false;
    bool row_hovered = false;
    bool row_contains = false;
    bool button_clicked = false;
    bool button_hovered = false;
};

// A 300×40 clickable row with a 26×26 button at its right end; the row is made
// clickable before or after the button is drawn.
void row_with_button(Ui& ui, bool row_first, RowProbe& probe) {
    Rect row = Rect::from_min_size({10, 10}, {300, 40});
    Rect button = Rect::from_min_size({270, 17}, {26, 26});
    Id row_id = Id::make("row");
    Response r;
    // Exactly one of the two interact calls runs, so the row is registered either before or after
    // the button, with the same id and rectangle.
    if (row_first) r = ui.interact(row, row_id, Sense::click_only());
    Response b = ui.put(button, Button("x"));
    if (!row_first) r = ui.interact(row, row_id, Sense::click_only());
    // A click belongs to a single frame; or-ing keeps it if the harness draws further frames
    // before the test looks.
    probe.row_clicked |= r.clicked();
    probe.row_hovered = r.hovered();
    probe.row_contains = r.contains_pointer();
    probe.button_clicked |= b.clicked();
    probe.button_hovered = b.hovered();
}

// The parameter is row_first: true registers the row before the button.
class RowOrder : public ::testing::TestWithParam<bool> {};

TEST_P(RowOrder, ButtonInsideClickableRowTakesTheClickAndRowStillContainsPointer) {
    RowProbe probe;
    auto h = Harness::for_ui([&](Ui& ui) { row_with_button(ui, GetParam(), probe); });
    h.run();
    // This is the centre of the button (270 + 13, 17 + 13), which also lies inside the row. Hover
    // goes to one widget only, whereas contains_pointer still holds for the row.
    h.hover({283, 30});
    EXPECT_TRUE(probe.button_hovered);
    EXPECT_FALSE(probe.row_hovered);
    EXPECT_TRUE(probe.row_contains);
    h.click_at({283, 30});
    EXPECT_TRUE(probe.button_clicked);
    EXPECT_FALSE(probe.row_clicked);

    // Clears the click flags, or button_clicked would still be true from the first click. The next
    // point, x = 50, is in the row but well left of the button at 270.
    probe = {};
    h.click_at({50, 30});
    EXPECT_TRUE(probe.row_clicked);
    EXPECT_FALSE(probe.button_clicked);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, RowOrder, ::testing::Values(true, false));

TEST(Interaction, ClickNeedsPressAndReleaseOnTheSameWidget) {
    int a = 0, b = 0;
    auto h = Harness::for_ui([&](Ui& ui) {
        if (ui.button("Alpha").clicked()) ++a;
        if (ui.button("Beta").clicked()) ++b;
    });
    h.run();
    auto alpha = h.find("Alpha", WidgetRole::Button);
    auto beta = h.find("Beta", WidgetRole::Button);
    ASSERT_TRUE(alpha && beta);
    h.press(alpha->rect.center());
    h.release(beta->rect.center());
    // One more frame, so that a click reported late would still be counted.
    h.run();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Shows that Beta does respond to a full click, so the zero above comes from the split press
    // and release.
    EXPECT_TRUE(h.click("Beta"));
    EXPECT_EQ(b, 1);
}

TEST(Interaction, DraggingAwayCancelsTheClick) {
    int clicks = 0;
    auto h = Harness::for_ui([&](Ui& ui) {
        if (ui.add(Button("Wide").min_size({200, 40})).clicked()) ++clicks;
    });
    h.run();
    auto w = h.find("Wide");
    ASSERT_TRUE(w);
    // Both ends lie within the button, at x offsets 10 and 150 of at least 200, so it is the
    // travel that cancels the click, not leaving the widget.
    h.drag(w->rect.min + Vec2{10, 10}, w->rect.min + Vec2{150, 10});
    EXPECT_EQ(clicks, 0);
}

TEST(Interaction, SecondaryAndDoubleClicks) {
    int secondary = 0, doubles = 0, primary = 0;
    auto h = Harness::for_ui([&](Ui& ui) {
        Response r = ui.button("Target");
        secondary += r.secondary_clicked();
        doubles += r.double_clicked();
        primary += r.clicked();
    });
    h.run();
    auto t = h.find("Target");
    ASSERT_TRUE(t);
    h.right_click_at(t->rect.center());
    EXPECT_EQ(secondary, 1);
    EXPECT_EQ(primary, 0);
    // Separates the right click from the following presses in time, so the double click is judged
    // on its own.
    h.advance_time(1.0);
    h.double_click_at(t->rect.center());
    EXPECT_EQ(doubles, 1);
    // Both clicks of the pair count as primary clicks; the second one also reports the double
    // click.
    EXPECT_EQ(primary, 2);
}

TEST(Interaction, DisabledWidgetsIgnoreClicksAndReportDisabled) {
    int clicks = 0;
    auto h = Harness::for_ui([&](Ui& ui) {
        ui.add_enabled_ui(false, [&](Ui& inner) {
            if (inner.button("Locked").clicked()) ++clicks;
        });
    });
    h.run();
    auto w = h.find("Locked");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->enabled);
    // Clicks by position, since the disabled widget is still drawn and found with its rectangle.
    h.click_at(w->rect.center());
    EXPECT_EQ(clicks, 0);
}

TEST(Interaction, AnAreaAboveBlocksWidgetsBeneath) {
    int clicks = 0;
    bool contains = true;
    // Built on the Context directly, because the test needs a root Ui on the background layer and
    // a separate Area above it.
    Harness h([&](Context& ctx) {
        Ui root(ctx, LayerId::background(), Id::make("root"), ctx.screen_rect(), ctx.screen_rect());
        Response b = root.add(Button("Under").min_size({200, 100}));
        clicks += b.clicked();
        contains = b.contains_pointer();
        // The cover senses nothing itself, yet its 120×120 surface must still keep the pointer
        // from the button below.
        Area(Id::make("cover")).fixed_pos({0, 0}).show(ctx, [&](Ui& ui) { ui.allocate_exact_size({120, 120}, Sense::none()); });
    });
    h.run_frames(3);
    h.click_at({50, 50});
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(contains);
    // x = 180 is past the cover's 120 but within the button's 200, so the button gets this click.
    h.click_at({180, 50});
    EXPECT_EQ(clicks, 1);
}

TEST(Interaction, DragReportsStartMovementAndStop) {
    int started = 0, stopped = 0;
    float moved = 0;
    auto h = Harness::for_ui([&](Ui& ui) {
        auto [rect, r] = ui.allocate_exact_size({100, 100}, Sense::drag_only());
        started += r.drag_started();
        stopped += r.drag_stopped();
        moved += r.drag_delta().x;
    });
    h.run();
    h.drag({50, 50}, {90, 50}, 4);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    // The deltas summed over the frames must equal the whole travel, 90 - 50 = 40, so no movement
    // may be lost when the drag starts. The tolerance allows for float rounding.
    EXPECT_NEAR(moved, 40, 0.01);
}

TEST(Interaction, TooltipShownOnlyWhileHovered) {
    auto h = Harness::for_ui([&](Ui& ui) { ui.button("Help").on_hover_text("More about help"); });
    h.run();
    EXPECT_FALSE(h.shows_text("More about help"));
    ASSERT_TRUE(h.hover_over("Help"));
    EXPECT_TRUE(h.shows_text("More about help"));
    EXPECT_EQ(h.find("Help")->tooltip, "More about help");
    h.hover({700, 500});
    EXPECT_FALSE(h.shows_text("More about help"));
}

TEST(Interaction, CheckboxAndSelectableReportState) {
    bool checked = false;
    int selected = 0;
    auto h = Harness::for_ui([&](Ui& ui) {
        ui.checkbox(checked, "Enable");
        // The label only reports the click; the caller stores the choice. Each label is given its
        // state before its own click is known, so a new selection shows from the next frame on.
        for (int i = 0; i < 3; ++i)
            if (ui.selectable_label(selected == i, "Item " + std::to_string(i)).clicked()) selected = i;
    });
    h.run();
    EXPECT_EQ(h.find("Enable")->selected, false);
    h.click("Enable");
    EXPECT_TRUE(checked);
    EXPECT_EQ(h.find("Enable")->selected, true);
    h.click("Item 2");
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(h.find("Item 2")->selected, true);
    EXPECT_EQ(h.find("Item 0")->selected, false);
}

}  // namespace
}  // namespace gui

#include "gui/collapsing_header.hpp"

namespace gui {
namespace {

TEST(CollapsingHeader, ClickTogglesTheBodyAndTheStateIsPersisted) {
    bool body_shown = false;
    auto h = testing::Harness::for_ui([&](Ui& ui) {
        // The body callback runs only while the header is open, so without this reset a value from
        // an earlier frame would remain after closing.
        body_shown = false;
        CollapsingHeader("Details", Id::make("details")).show(ui, [&](Ui& b) {
            body_shown = true;
            b.label("inside");
        });
    });
    h.run();
    EXPECT_FALSE(body_shown);
    EXPECT_EQ(h.find("Details")->selected, false);
    h.click("Details");
    EXPECT_TRUE(body_shown);
    EXPECT_TRUE(h.shows_text("inside"));
    // Saved while the header is open, which differs from the closed state it starts in.
    std::string saved = h.ctx().save_memory();

    bool again = false;
    auto h2 = testing::Harness::for_ui([&](Ui& ui) {
        again = CollapsingHeader("Details", Id::make("details")).show(ui, [](Ui&) {}).open;
    });
    // Loaded before the first frame and under the same id, so the header can open without a click;
    // an open result can only come from the saved state.
    ASSERT_TRUE(h2.ctx().load_memory(saved));
    h2.run();
    EXPECT_TRUE(again);
}

}  // namespace
}  // namespace gui
