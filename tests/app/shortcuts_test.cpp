/*
 * Checks the keyboard shortcuts against hand-made input frames. A check looks for its key press in
 * the frame's event list and takes the press out when it matches, so whichever check runs first
 * wins and a later one no longer sees that press. The order of calls therefore matters, as the
 * Shift+Escape test shows, and events that match nothing have to stay in the frame for others.
 */
#include "src/app/rules/shortcuts.hpp"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using gui::Key;
using gui::KeyEvent;
using gui::Modifiers;

gui::FrameInput frame(std::initializer_list<KeyEvent> events) {
    gui::FrameInput input;
    for (const auto& e : events) input.events.emplace_back(e);
    return input;
}

// The second field tells a press (true) from a release (false); the third stays false in both
// helpers.
KeyEvent press(Key key, Modifiers modifiers = {}) { return KeyEvent{key, true, false, modifiers}; }
KeyEvent release(Key key, Modifiers modifiers = {}) { return KeyEvent{key, false, false, modifiers}; }

TEST(Shortcuts, EachCheckMatchesItsKey) {
    struct Case {
        const char* name;
        // The frame is taken by non-const reference because a match removes the press from it.
        bool (*check)(gui::FrameInput&);
        KeyEvent matching;
        KeyEvent not_matching;
    };
    const Modifiers ctrl = Modifiers::command_only();
    // Ctrl+K is matched with Shift held as well, while the Enter checks refuse a press with an
    // extra modifier.
    const Case cases[] = {
        {"ctrl+t", ctrl_t_pressed, press(Key::T, ctrl), press(Key::T)},
        {"ctrl+/", ctrl_slash_pressed, press(Key::Slash, ctrl), press(Key::Slash)},
        {"ctrl+k", ctrl_k_pressed, press(Key::K, Modifiers::command_shift()), press(Key::K, {.alt = true})},
        {"ctrl+,", ctrl_comma_pressed, press(Key::Comma, ctrl), press(Key::Period, ctrl)},
        {"escape", escape_pressed, press(Key::Escape), press(Key::Escape, ctrl)},
        {"enter", code_mode::enter_pressed, press(Key::Enter), press(Key::Enter, ctrl)},
        {"shift+enter breaks the line", code_mode::enter_pressed, press(Key::Enter), press(Key::Enter, Modifiers::shift_only())},
        {"alt+enter breaks the line", code_mode::enter_pressed, press(Key::Enter), press(Key::Enter, {.alt = true})},
        {"ctrl+enter", code_mode::ctrl_enter_pressed, press(Key::Enter, ctrl), press(Key::Enter)},
        {"ctrl+shift+enter is not ctrl+enter", code_mode::ctrl_enter_pressed, press(Key::Enter, ctrl),
         press(Key::Enter, Modifiers::command_shift())},
    };
    for (const auto& c : cases) {
        auto yes = frame({c.matching});
        EXPECT_TRUE(c.check(yes)) << c.name;
        EXPECT_TRUE(yes.events.empty()) << c.name << ": the press is consumed";
        EXPECT_FALSE(c.check(yes)) << c.name << ": a consumed press is gone";
        // Holds a near miss and the release of the right key. Neither may match, and both must
        // still be there afterwards.
        auto no = frame({c.not_matching, release(c.matching.key, c.matching.modifiers)});
        EXPECT_FALSE(c.check(no)) << c.name;
        EXPECT_EQ(no.events.size(), 2u) << c.name;
    }
}

TEST(Shortcuts, MainShortcutsInOnePass) {
    // Ctrl+Shift+O and Ctrl+Shift+S are taken in one call; the plain A belongs to nobody here and
    // is the one event left of three.
    auto input = frame({press(Key::O, Modifiers::command_shift()), press(Key::A),
                        press(Key::S, Modifiers::command_shift())});
    MainShortcuts found = main_shortcuts(input);
    EXPECT_TRUE(found.new_chat);
    EXPECT_TRUE(found.toggle_sidebar);
    EXPECT_FALSE(found.focus_input);
    EXPECT_EQ(input.events.size(), 1u);

    // Ctrl+O without Shift is not the new-chat shortcut.
    auto plain = frame({press(Key::O, Modifiers::command_only())});
    EXPECT_FALSE(main_shortcuts(plain).new_chat);
}

TEST(Shortcuts, ShiftEscapeIsTakenBeforeDialogsSeeIt) {
    // main_shortcuts has to run before escape_pressed: it takes the shifted press, so the dialog
    // check finds nothing. A plain Escape passes through it untouched.
    auto shifted = frame({press(Key::Escape, Modifiers::shift_only())});
    EXPECT_TRUE(main_shortcuts(shifted).focus_input);
    EXPECT_FALSE(escape_pressed(shifted)) << "the dialog stays open";

    auto plain = frame({press(Key::Escape)});
    EXPECT_FALSE(main_shortcuts(plain).focus_input);
    EXPECT_TRUE(escape_pressed(plain)) << "plain Escape closes the dialog";
}

}  // namespace
}  // namespace corvane::ui
