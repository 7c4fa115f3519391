#pragma once
// Editing a message where it stands: a framed multi-line box bound to the App's edited text,
// and the row of Send (the user's messages only), Save and Cancel under it.

#include "src/chat/chat_state.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <string>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

// Draws the editor in place of `message` when it is the one being edited; true then.
bool edit_in_place(app::App& app, gui::Ui& ui, const chat::Message& message, gui::Color fill,
                   ChatViewActions& actions);

// The button row, right to left: Send (user messages), Save, Cancel. `text` is the edited
// text as it stands after this frame's typing.
void inline_editor(gui::Ui& ui, const chat::Message& message, ChatViewActions& actions, const std::string& text);

}  // namespace corvane::ui::chat_view
