/*
 * Answers which shortcuts were pressed this frame by consuming the matching key events from the
 * frame's input. Asking is therefore not repeatable: a second call in the same frame no longer
 * finds a press that the first one took. The single-key checks and the send key count consumed
 * presses, while the main shortcuts share one pass with a callback.
 */
#include "src/app/rules/shortcuts.hpp"

#include <algorithm>

namespace corvane::ui {

using gui::Key;
using gui::Modifiers;

MainShortcuts main_shortcuts(gui::FrameInput& input) {
    MainShortcuts found;
    input.consume_presses([&](const gui::KeyEvent& k) {
        // The assignment is also the callback's answer: it sets the flag and returns true, which
        // marks the press as consumed.
        if (k.key == Key::O && k.modifiers.matches_logically(Modifiers::command_shift())) {
            return found.new_chat = true;
        }
        if (k.key == Key::S && k.modifiers.matches_logically(Modifiers::command_shift())) {
            return found.toggle_sidebar = true;
        }
        if (k.key == Key::Escape && k.modifiers.matches_logically(Modifiers::shift_only())) {
            return found.focus_input = true;
        }
        return false;
    });
    return found;
}

bool ctrl_t_pressed(gui::FrameInput& input) { return input.consume_key(Modifiers::command_only(), Key::T) > 0; }
bool ctrl_slash_pressed(gui::FrameInput& input) {
    return input.consume_key(Modifiers::command_only(), Key::Slash) > 0;
}
bool ctrl_k_pressed(gui::FrameInput& input) { return input.consume_key(Modifiers::command_only(), Key::K) > 0; }
bool ctrl_comma_pressed(gui::FrameInput& input) {
    return input.consume_key(Modifiers::command_only(), Key::Comma) > 0;
}

}  // namespace corvane::ui

namespace corvane::ui {

bool send_key_pressed(gui::FrameInput& input, bool send_on_enter) {
    const bool ctrl_enter = code_mode::ctrl_enter_pressed(input);
    // Enter gets its own statement so that a Ctrl+Enter in the same frame cannot short-circuit it
    // and leave it unconsumed. With `send_on_enter` false it is not asked for and stays in the
    // input.
    const bool enter = send_on_enter && code_mode::enter_pressed(input);
    return ctrl_enter || enter;
}

}  // namespace corvane::ui

namespace corvane::ui::code_mode {

bool enter_pressed(gui::FrameInput& input) {
    return input.consume_key(gui::Modifiers::none(), gui::Key::Enter) > 0;
}
bool ctrl_enter_pressed(gui::FrameInput& input) {
    return input.consume_key(gui::Modifiers::command_only(), gui::Key::Enter) > 0;
}

}  // namespace corvane::ui::code_mode
