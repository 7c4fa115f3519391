#pragma once
// One reply of the conversation (every message that is not the user's): header,
// status line, live-connection note, the content blocks, images, error box,
// sources and, once done, the actions row and the follow-up suggestions. It
// changes nothing: requests go into the frame's ChatViewActions.

#include "src/chat/chat_state.hpp"
#include "src/chat/markup.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

// "modelName", else "model", else "Assistant".
std::string display_name(const chat::Message& message);

// The status entry to show: the last one that is an object, not hidden and
// carries a non-empty "description".
struct StatusLine {
    std::string description;
    bool in_progress = false;
};
std::optional<StatusLine> status_line(const chat::Message& message);
// A status description with its "{{count}}" filled in: the entry's "count", else the number
// of its "urls" or "items"; left as it is when the entry holds none of them.
std::string fill_status_count(const json::Value& entry, std::string_view description);

// The note about the live connection under a reply that is not done.
std::optional<std::string> connection_note(const app::App& app, const chat::Message& message);

// The title of a details block as the reply shows it.
std::string details_summary(const chat::ContentBlock::Details& block, bool message_done);

// Which occurrence (0: the first, counted without overlap) of `needle` in `text` starts at
// `at`; none when it does not start there.
std::optional<size_t> occurrence_at(std::string_view text, size_t at, std::string_view needle);

// `busy`: some message of the chat is not done (found once a frame by the list).
void message_view(app::App& app, gui::Ui& ui, const chat::ChatState& chat, const chat::Message& message,
                  const ChatPalette& pal, ChatViewActions& actions, bool is_current, bool busy);

}  // namespace corvane::ui::chat_view
