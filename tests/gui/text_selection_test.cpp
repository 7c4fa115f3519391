/*
 * Checks text selection in labels marked selectable: by dragging, by double and triple click, and
 * by a drag that runs past a scrolled view. Each test runs one frame first so that the labels can
 * be found and their rectangles used for pointer positions. The selection itself is not inspected;
 * press_copy sends a copy and the test compares the text that comes out. The selection outlives a
 * copy, so one test can copy more than once.
 */
#include <gtest/gtest.h>

#include "gui/scroll_area.hpp"
#include "gui/testing/harness.hpp"
#include "gui/text_selection.hpp"
#include "gui/widgets.hpp"

namespace gui {
namespace {

using testing::Harness;

// Ctrl+C as the window runner delivers it: the key, then the copy it stands for.
std::vector<std::string> press_copy(Harness& h) {
    // All three events are handled in the single frame run below, and the result is what that
    // frame copied. It is empty when nothing is selected.
    h.push_event(KeyEvent{Key::C, true, false, Modifiers::command_only()});
    h.push_event(CopyEvent{});
    h.push_event(KeyEvent{Key::C, false, false, Modifiers::command_only()});
    h.run();
    return h.last_output().platform_output.copied_text;
}

TEST(SelectableLabel, DragSelectsAndCopyTakesTheSelectedText) {
    auto h = Harness::for_ui([](Ui& ui) {
        ui.add(Label("alpha bravo charlie").selectable(true));
        ui.add(Label("not selectable"));
    });
    h.run();
    auto label = h.find("alpha bravo charlie", WidgetRole::Label);
    ASSERT_TRUE(label);
    // Starts half a point inside the left edge and ends beyond the right one, so the whole row is
    // selected whatever the glyph widths are.
    h.drag({label->rect.min.x + 0.5f, label->rect.center().y}, {label->rect.max.x + 30, label->rect.center().y});
    EXPECT_EQ(press_copy(h), std::vector<std::string>{"alpha bravo charlie"});
    EXPECT_EQ(h.last_output().platform_output.cursor_icon, CursorIcon::Default) << "pointer is right of the label";
    h.hover(label->rect.center());
    EXPECT_EQ(h.last_output().platform_output.cursor_icon, CursorIcon::Text);

    // A click elsewhere ends the selection: nothing to copy.
    auto other = h.find("not selectable", WidgetRole::Label);
    ASSERT_TRUE(other);
    h.click_at(other->rect.center());
    EXPECT_TRUE(press_copy(h).empty());
}

TEST(SelectableLabel, DoubleClickTakesAWordAndTripleClickTheParagraph) {
    auto h = Harness::for_ui([](Ui& ui) { ui.add(Label("alpha bravo charlie\nsecond line").selectable(true)); });
    h.run();
    auto label = h.find("alpha bravo charlie\nsecond line", WidgetRole::Label);
    ASSERT_TRUE(label);
    // The label has two rows, so a quarter of its height is the middle of the first.
    const float first_row = label->rect.min.y + label->rect.height() / 4;
    h.double_click_at({label->rect.min.x + 45, first_row});  // inside "bravo" in the default font
    EXPECT_EQ(press_copy(h), std::vector<std::string>{"bravo"});

    const Pos2 at{label->rect.min.x + 45, first_row};
    // Without the pause, the double click above could count towards the new series and the third
    // press would not be a triple click.
    h.advance_time(1);  // a new series of clicks
    h.hover(at);
    for (int i = 0; i < 3; ++i) {
        h.press(at);
        h.release(at);
    }
    // The triple click stops at the newline, so "second line" is not taken.
    EXPECT_EQ(press_copy(h), std::vector<std::string>{"alpha bravo charlie"});
}

TEST(SelectableLabel, OneSelectionAtATimeAndTheContextMenuCopies) {
    auto h = Harness::for_ui([](Ui& ui) {
        ui.add(Label("first label").selectable(true));
        ui.add(Label("second label").selectable(true));
    });
    h.run();
    auto first = h.find("first label", WidgetRole::Label);
    auto second = h.find("second label", WidgetRole::Label);
    ASSERT_TRUE(first && second);
    h.drag({first->rect.min.x + 0.5f, first->rect.center().y}, {first->rect.max.x + 5, first->rect.center().y});
    h.drag({second->rect.min.x + 0.5f, second->rect.center().y}, {second->rect.max.x + 5, second->rect.center().y});
    // Only the second label comes out: starting a selection there dropped the one in the first.
    EXPECT_EQ(press_copy(h), std::vector<std::string>{"second label"});

    // Right-click on the selection, then "Copy" in its menu.
    h.right_click_at(second->rect.center());
    auto copy = h.find("Copy", WidgetRole::Button);
    ASSERT_TRUE(copy);
    h.press(copy->rect.center());
    h.release(copy->rect.center());
    EXPECT_EQ(h.last_output().platform_output.copied_text, std::vector<std::string>{"second label"});
    // The copy is already in the output of the release; the menu is looked for only after one more
    // frame.
    h.run();
    EXPECT_FALSE(h.find("Copy", WidgetRole::Button)) << "the menu closed";
    EXPECT_EQ(press_copy(h), std::vector<std::string>{"second label"}) << "the selection stayed";
}

TEST(SelectableLabel, DraggingPastTheViewScrollsAndExtendsTheSelection) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + "\n";
    text.pop_back();
    ScrollState state;
    auto h = Harness::for_ui(
        [&](Ui& ui) {
            state = ScrollArea::vertical().max_height(150).show(ui, [&](Ui& c) {
                c.add(Label(text).selectable(true));
            }).state;
        },
        {300, 400});
    h.run();
    h.press({1, 5});
    h.hover({40, 120});
    h.hover({40, 200});  // 50 points below the view
    // The pointer stays still in these frames, so the scrolling has to go on without new pointer
    // events.
    for (int i = 0; i < 30; ++i) h.run();
    EXPECT_GT(state.offset.y, 300);
    h.release({40, 200});
    const auto copied = press_copy(h);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].rfind("line 0\nline 1\n", 0), 0u);
    EXPECT_GT(copied[0].size(), 150u) << "the selection grew with the scrolling";
}

}  // namespace
}  // namespace gui
