#pragma once
// The conversation: the messages on the path from the root to the chat's current
// message, one row after another, in a list that builds only the rows near the
// view. A user message and the replies several models gave to it at once make
// one row: the bubble, then the replies side by side. Row heights are kept per
// chat and measured again when a row's messages change or the width changes.

#include "src/chat/chat_state.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"
#include "gui/virtual_list.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

struct MessageRow {
    size_t start = 0;  // position of the row's first message on the path
    std::optional<std::vector<std::string>> reply_group;  // replies side by side, in model order
};

// Rows of a path; a missing message on the path gives no row.
std::vector<MessageRow> message_rows(const chat::ChatState& chat, const std::vector<std::string>& path);

// The messages of a row: its first, then those of its reply group that exist.
std::vector<const chat::Message*> row_messages(const chat::ChatState& chat, const chat::Message& first,
                                               const MessageRow& row);

// Changes when a message of the row grows, finishes, gets files or a new branch.
uint64_t row_signature(const std::vector<const chat::Message*>& messages);

// Height of a row never measured: ceil(bytes / characters per line) × 23 + 70.
float row_estimate(uint64_t bytes, float width);

// What the chat screen asks of the list this frame.
struct ListRequests {
    bool follow = false;           // keep the end in view while it grows
    bool scroll_to_bottom = false;
    bool scroll_to_top = false;
};

// The list as a scroll area filling `ui`; each row is laid out in the chat column.
// What it keeps between frames for a chat (its rows, their heights, measured blocks, the
// place in it) belongs to conversation_owner(local id).
gui::VirtualListOutput message_list(app::App& app, gui::Ui& ui, const chat::ChatState& chat, const ChatPalette& pal,
                                    ChatViewActions& actions, const ListRequests& requests);

gui::Id conversation_owner(std::string_view local_id);

// Lets go of what the list kept for each chat that is neither the current one nor parked
// (a chat left is built again from its messages when it is opened again), and of the
// Markdown parsed for it. Run each frame of the chat screen, before the list.
void let_go_of_left_chats(app::App& app, gui::IdData& data);

}  // namespace corvane::ui::chat_view
