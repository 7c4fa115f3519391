/*
 * Checks which of several modals answers Escape and backdrop clicks, and that what lies behind
 * them gets no clicks or typed text. A modal here only reports should_close: the drawing closure
 * logs it under the modal's name, and the test decides whether to drop the modal by clearing a
 * flag. The flags in Stack are read on each frame, so a change shows in the next one drawn.
 */
#include "gui/modal.hpp"

#include <gtest/gtest.h>

#include "gui/panel.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"
#include "gui/testing/harness.hpp"

namespace gui {
namespace {

using testing::Harness;

struct Stack {
    bool lower_open = true;
    bool upper_open = true;
    bool upper_closes_on_escape = true;
    int behind_clicks = 0;
    int lower_clicks = 0;
    std::vector<std::string> signals;
};

// The closure keeps a reference to s, so s must outlive the harness; the tests declare it first.
// The lower modal is shown before the upper, which leaves the upper on top.
Harness stacked(Stack& s) {
    return Harness([&s](Context& ctx) {
        CentralPanel().show(ctx, [&](Ui& ui) {
            if (ui.button("Behind").clicked()) ++s.behind_clicks;
        });
        if (s.lower_open) {
            ModalResponse r = Modal(Id::make("lower")).show(ctx, [&](Ui& ui) {
                ui.set_width(300);
                if (ui.button("Lower button").clicked()) ++s.lower_clicks;
            });
            if (r.should_close) s.signals.push_back("lower");
        }
        if (s.upper_open) {
            ModalResponse r = Modal(Id::make("upper"))
                                  .backdrop_color(black_alpha(100))
                                  .close_on_escape(s.upper_closes_on_escape)
                                  .show(ctx, [&](Ui& ui) { ui.label("Upper"); });
            if (r.should_close) s.signals.push_back("upper");
        }
    });
}

TEST(Modal, EscapeAndBackdropSignalOnlyTheTopmost) {
    Stack s;
    Harness h = stacked(s);
    h.run_frames(3);
    h.press_key(Key::Escape);
    // Comparing the whole list also catches a second signal for the same key, or one from the
    // lower modal.
    EXPECT_EQ(s.signals, std::vector<std::string>{"upper"});
    s.signals.clear();
    h.click_at({5, 5});  // on the backdrop
    EXPECT_EQ(s.signals, std::vector<std::string>{"upper"});
    EXPECT_EQ(s.behind_clicks, 0);

    // The caller closes the upper one; now the lower one is on top.
    s.upper_open = false;
    s.signals.clear();
    h.run_frames(2);
    h.press_key(Key::Escape);
    EXPECT_EQ(s.signals, std::vector<std::string>{"lower"});
    ASSERT_TRUE(h.click("Lower button"));
    EXPECT_EQ(s.lower_clicks, 1);
}

TEST(Modal, WindowsBehindTakeNoInput) {
    Stack s;
    s.upper_open = false;
    Harness h = stacked(s);
    h.run_frames(3);
    auto behind = h.find("Behind", WidgetRole::Button);
    ASSERT_TRUE(behind);
    h.click_at(behind->rect.center());
    EXPECT_EQ(s.behind_clicks, 0);
    s.lower_open = false;
    h.run_frames(2);
    // The position was read while the modal was up, but the panel is laid out the same without it,
    // so it still hits the button.
    h.click_at(behind->rect.center());
    EXPECT_EQ(s.behind_clicks, 1);
}

TEST(Modal, TheCallerMayRefuseEscape) {
    Stack s;
    s.upper_closes_on_escape = false;
    Harness h = stacked(s);
    h.run_frames(3);
    h.press_key(Key::Escape);
    EXPECT_TRUE(s.signals.empty());  // the lower modal is not topmost either
}

// A modal claimed before the panels draw (it opens in this very frame) keeps
// the frame's typed keys from a field that still holds the focus.
TEST(Modal, AModalClaimedEarlyTakesTheKeysOfItsFirstFrame) {
    std::string behind;
    bool open = false;
    const Id field = Id::make("field");
    const Modal modal(Id::make("late"));
    Harness h([&](Context& ctx) {
        if (ctx.input().key_pressed(Key::K)) open = true;
        // The claim has to come before the panel, because the field handles its keys while it is
        // drawn. The modal itself is shown after the panel, too late to hold back this frame's
        // text.
        if (open) ctx.set_modal_layer(modal.layer());
        CentralPanel().show(ctx, [&](Ui& ui) { TextEdit::singleline(behind).id(field).ui(ui); });
        if (open) modal.show(ctx, [](Ui& ui) { ui.label("On top"); });
    });
    h.ctx().memory().request_focus(field);
    h.run_frames(2);
    h.type_text("a");
    h.push_event(KeyEvent{Key::K, true, false, Modifiers::command_only()});
    // Arrives in the same frame as the key that opens the modal, so it must not reach the field.
    h.push_event(TextEvent{"b"});
    h.run();
    EXPECT_EQ(behind, "a");
    EXPECT_TRUE(h.ctx().keyboard_blocked(LayerId::background()));
}

}  // namespace
}  // namespace gui
