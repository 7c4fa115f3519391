#pragma once
// Keyboard shortcut checks asked once per frame. Each consumes the presses it
// matches, so no widget drawn later sees them.

#include "gui/input.hpp"

namespace corvane::ui {

struct MainShortcuts {
    bool new_chat = false;        // Ctrl+Shift+O
    bool toggle_sidebar = false;  // Ctrl+Shift+S
    bool focus_input = false;     // Shift+Escape
};

// The main frame's three shortcuts, checked in one pass over the input.
MainShortcuts main_shortcuts(gui::FrameInput& input);
bool ctrl_t_pressed(gui::FrameInput& input);
bool ctrl_slash_pressed(gui::FrameInput& input);
bool ctrl_k_pressed(gui::FrameInput& input);
bool ctrl_comma_pressed(gui::FrameInput& input);
// A composer's send key: Ctrl+Enter in both settings, and with `send_on_enter` a plain
// Enter too. Both are taken, so the text box sees neither.
bool send_key_pressed(gui::FrameInput& input, bool send_on_enter);

}  // namespace corvane::ui

namespace corvane::ui::code_mode {

bool enter_pressed(gui::FrameInput& input);
bool ctrl_enter_pressed(gui::FrameInput& input);

}  // namespace corvane::ui::code_mode
