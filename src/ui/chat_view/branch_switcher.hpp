#pragma once
// "‹ 2/3 ›" under a message with siblings: steps to the previous or next sibling.

#include "src/chat/chat_state.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <string>
#include <vector>

namespace corvane::ui::chat_view {

// The siblings the switcher steps through: the message's siblings in their stored order
// (roots by time), narrowed to the replies of the message's own model when its parent's
// replies come from several models.
std::vector<std::string> switchable_siblings(const chat::ChatState& chat, const chat::Message& message);

// Draws into the current row; nothing when there are fewer than two siblings.
void branch_switcher(gui::Ui& ui, const chat::ChatState& chat, const chat::Message& message, gui::Color colour,
                     ChatViewActions& actions);

}  // namespace corvane::ui::chat_view
