#pragma once
// The row of small buttons under a finished reply: the branch switcher, Edit, Copy, Read
// aloud, Info, Fork chat, the two ratings, Continue response, Regenerate, Delete and the
// token count. Each button only records a request for the chat screen.

#include "src/chat/chat_state.hpp"
#include "src/core/json.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::ui::chat_view {

// The rating in a message's "annotation" ({"rating": n} with a whole n), else 0.
int64_t message_rating(const chat::Message& message);
// "total_tokens" of the message's "usage", else 0.
int64_t total_tokens(const chat::Message& message);

struct ActionRowState {
    bool busy = false;        // a reply of the chat is still running
    bool is_current = false;  // the last of the shown path, or a side-by-side reply
    bool show_usage = false;
    std::optional<std::string> speaking_message_id;
    bool server_forks = true;  // the server serves forking a chat
};

// Draws the row into `ui`, a left-to-right row the message view opened.
void message_actions(gui::Ui& ui, const chat::ChatState& chat, const chat::Message& message, const ChatPalette& pal,
                     ChatViewActions& actions, const ActionRowState& state);

}  // namespace corvane::ui::chat_view
