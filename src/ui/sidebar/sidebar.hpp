#pragma once
// The sidebar: header, navigation rows, the Pinned, Folders and Chats sections
// with their chat and folder rows and menus, and the user area at the bottom.
// Drawn anew every frame from App state. Rows and menus do not change the App
// while they are drawn: they collect ChatActions, applied after the sidebar.
//
// The sections are laid out as one flat list of items of known heights and
// only the items in view are drawn, so ten thousand chats cost what a screen
// of them costs.

#include "src/ui/sidebar/sidebar_rules.hpp"

#include "gui/response.hpp"
#include "gui/types.hpp"
#include "gui/ui.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::sidebar {

// [SECTION] The whole sidebar

void show(gui::Ui& ui, app::App& app);
void header(gui::Ui& ui, app::App& app, gui::Color text, gui::Color accent, gui::Color hover);
// The three sections, inside the chat list's scroll area.
void sections(gui::Ui& ui, app::App& app, std::vector<ChatAction>& actions, gui::Color muted);

struct SectionHeader {
    bool open = true;          // after this frame's toggle
    bool add_clicked = false;
    gui::Response response;    // the header row; the Chats header takes drops
};
SectionHeader section_header(gui::Ui& ui, std::string_view id, std::string_view title,
                             std::optional<std::string_view> add_tooltip);

// Whether a section is open; every section starts open at program start.
bool section_open(const gui::Context& ctx, std::string_view id);

// [SECTION] Chat rows and their menu

// Where a row is drawn: the Pinned section, the Chats section or an open
// folder. Only a row of the Pinned section offers "Unpin".
struct RowPlace {
    bool in_pinned = false;
    std::optional<std::string> folder_id;
};

void chat_row(gui::Ui& ui, app::App& app, const api::ChatListItem& chat, const RowPlace& place,
              std::vector<ChatAction>& actions);
void chat_menu(gui::Ui& ui, bool in_pinned, const api::ChatListItem& chat, std::vector<ChatAction>& actions,
               const std::vector<FolderRow>& folders);
void move_to_folder_menu(gui::Ui& ui, std::vector<ChatAction>& actions, const std::string& chat_id,
                         const std::vector<FolderRow>& folders);
void apply_chat_action(app::App& app, const ChatAction& action);

// Whether a reply is still running in the chat with this server id.
bool chat_busy(const app::App& app, std::string_view chat_id);

// [SECTION] Folder rows and their menu

// One folder's row; the caller draws what lies below an open folder.
void folder_row(gui::Ui& ui, app::App& app, const api::Folder& folder, bool open, std::vector<ChatAction>& actions);
void folder_menu(gui::Ui& ui, app::App& app, const std::string& folder_id, const std::string& name);

// The folder dialogs the Folders section and the folder menu open.
void open_new_folder(app::App& app, std::optional<std::string> parent_id);
void open_edit_folder(app::App& app, const std::string& folder_id, const std::string& name);
void open_delete_folder(app::App& app, const std::string& folder_id, const std::string& name);

// [SECTION] User area

void user_area(gui::Ui& ui, app::App& app, gui::Color muted, gui::Color hover);
void user_menu(gui::Ui& ui, app::App& app, const api::SessionUser& user);
void user_menu_header(gui::Ui& ui, app::App& app, const api::SessionUser& user);
void online_dot(gui::Ui& ui);

// [SECTION] Sizes, in points

// The server path of the server's icon, shown at the head of the sidebar.
inline constexpr std::string_view SERVER_ICON_PATH = "/static/favicon.png";
inline constexpr float SECTION_HEADER_HEIGHT = 32;
inline constexpr float FOLDER_ROW_HEIGHT = 38;
inline constexpr float CHAT_ROW_HEIGHT = 40;
inline constexpr float ITEM_GAP = 1;
inline constexpr float USER_AREA_HEIGHT = 48;

}  // namespace corvane::ui::sidebar
