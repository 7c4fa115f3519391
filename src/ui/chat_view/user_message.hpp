#pragma once
// A message of the user in the conversation: attached images, a chip per other
// attachment, the text in a rounded bubble, and Delete, Edit and Copy buttons
// that show only while the pointer is over the message.

#include "src/chat/chat_state.hpp"
#include "src/core/json.hpp"
#include "src/ui/chat_view/view_actions.hpp"
#include "src/ui/widgets/icons.hpp"

#include "gui/ui.hpp"

#include <string>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

// "1023 B", "1 KB", "1.4 MB"; empty unless "size" is a non-negative whole number.
std::string file_size_text(const json::Value& size);

struct FileChip {
    std::string icon;  // "📚" for a knowledge collection, else "📄"
    std::string name;
    std::string size;
};
FileChip file_chip(const json::Value& entry);

void user_text_bubble(gui::Ui& ui, const ChatPalette& pal, float max_width, const std::string& text);
void user_file_chip(gui::Ui& ui, const ChatPalette& pal, const FileChip& chip);
// An icon button that paints and reacts only while `hovered`, keeping its place either way.
bool hover_icon_button(bool hovered, gui::Ui& ui, IconKind icon, const std::string& hover_text);
// `busy`: some message of the chat is not done.
void user_message_actions(gui::Ui& ui, const chat::ChatState& chat, const chat::Message& message,
                          const ChatPalette& pal, bool hovered, bool busy, ChatViewActions& actions);

void user_message(gui::Ui& ui, app::App& app, const chat::ChatState& chat, const chat::Message& message,
                  const ChatPalette& pal, float max_width, bool busy, ChatViewActions& actions);

}  // namespace corvane::ui::chat_view
