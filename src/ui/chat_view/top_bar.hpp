#pragma once
// The chat screen's top row: the button that brings the sidebar back and the
// open chat's title on the left; on the right the controls button, the chat
// menu under "More" and the temporary-chat switch. The chat menu's entries
// mostly hand a ChatAction to the sidebar's handler, so the menu and the
// sidebar rows share one implementation of those actions.

#include "src/chat/chat_state.hpp"
#include "src/ui/chat_view/view_actions.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"

#include "gui/ui.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

// Which parts of the top bar a frame shows.
struct TopBarItems {
    bool sidebar_button = false;
    bool title = false;
    bool controls_button = false;
    bool more_button = false;
    bool temporary_switch = false;
    friend bool operator==(const TopBarItems&, const TopBarItems&) = default;
};
TopBarItems top_bar_items(const chat::ChatState& chat, bool sidebar_open, bool controls_open);

// The conversation from the root to the current message as "### ROLE\nbody"
// pieces joined by a blank line; replies give their plain text, other messages
// their content as stored.
std::string conversation_text(const chat::ChatState& chat);

// The tag a field's text asks for: the text without white space at both ends;
// none when nothing is left.
std::optional<std::string> submitted_tag(std::string_view input);
// Appends the tag to the current chat and, signed in, sends it to the server.
void add_tag(app::App& app, const std::string& chat_id, const std::string& tag);
// Removes every entry equal to the tag and, signed in, tells the server.
void remove_tag(app::App& app, const std::string& chat_id, const std::string& tag);
// The shared "Add a tag and press Enter" field; adds the typed tag when Enter
// leaves the field.
void tag_entry(gui::Ui& ui, app::App& app, const std::string& chat_id);

void top_bar_row(gui::Ui& ui, app::App& app, const ChatPalette& pal);
void top_bar(gui::Ui& ui, app::App& app, const ChatPalette& pal);

// The body of the "More" popup; `chosen` receives at most one action.
void chat_menu(gui::Ui& ui, app::App& app, std::optional<sidebar::ChatAction>& chosen, const std::string& chat_id,
               const std::string& title, const std::vector<sidebar::FolderRow>& folders, const ChatPalette& pal);
void move_to_folder_menu(gui::Ui& ui, std::optional<sidebar::ChatAction>& chosen, const std::string& chat_id,
                         const std::vector<sidebar::FolderRow>& folders);
void tags_menu(gui::Ui& ui, app::App& app, const ChatPalette& pal, const std::string& chat_id);
void tag_menu_row(gui::Ui& ui, const ChatPalette& pal, const std::string& tag, std::optional<std::string>& removed);
void remove_tag_button(gui::Ui& ui, const std::string& tag, std::optional<std::string>& removed);

inline constexpr float CHAT_MENU_WIDTH = 220;
inline constexpr float TAGS_MENU_WIDTH = 240;

}  // namespace corvane::ui::chat_view
