#pragma once
// The bodies of the dialogs in App::modal, called by the modal layer once per
// frame with the drawing area, the App, the window width, the open flag and the
// variant's data. Each fixes its own width (body_width), draws its rows, acts
// on the App, and clears `open` to close.

#include "src/api/records.hpp"
#include "src/app/modal.hpp"

#include "gui/ui.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::app {
class ChangeWatch;
}

namespace corvane::ui::modals {

// Parts shared by the bodies: a wrapped text in the muted colour, the server's
// refusal under a field, and the confirm label while the server is asked.
void body_text(gui::Ui& ui, const std::string& text, float size = 14);
void refusal_text(gui::Ui& ui, const app::ChangeWatch& watch);
std::string_view confirm_label(const app::ChangeWatch& watch, std::string_view label);

void rename_chat_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::RenameChat& dialog);
void delete_chat_dialog(gui::Ui& ui, app::App& app, float width, bool& open, const app::Modal::DeleteChat& dialog);
void delete_all_chats_dialog(gui::Ui& ui, app::App& app, float width, bool& open);
void share_chat_dialog(gui::Ui& ui, app::App& app, float width, bool& open, const app::Modal::ShareChat& dialog);
void archived_chats_dialog(gui::Ui& ui, app::App& app, float width, bool& open);

// `parent_path` is the modal layer's path of the parent folder (see parent_path).
void new_folder_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::NewFolder& dialog,
                       const std::optional<std::string>& parent_path);
void edit_folder_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::EditFolder& dialog);
void delete_folder_dialog(gui::Ui& ui, app::App& app, float width, bool& open,
                          const app::Modal::DeleteFolder& dialog);

void rename_session_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::RenameSession& dialog);
void delete_session_dialog(gui::Ui& ui, app::App& app, float width, bool& open,
                           const app::Modal::DeleteSession& dialog);
// The project folder typed in where the desktop offers no folder dialog; an absolute
// path ("~/" is the home folder) of an existing folder is added, anything else is said.
void folder_path_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::FolderPath& dialog);

// The wait for the web-engine pack a preview needs, at download progress `progress`.
void preview_engine_dialog(gui::Ui& ui, float width, bool& open, float progress);
// "Downloading… {:.0}%" below 1, "Unpacking…" from 1 on.
std::string preview_status_text(float progress);
// The download's progress while the pack downloads. Otherwise the request is
// settled at once: the preview window opens on a ready pack, the browser in
// any other case (and when the window cannot start); nothing is returned then.
std::optional<float> preview_download_progress(app::App& app, const app::Modal::PreviewRequest& request);

void search_chats_dialog(gui::Ui& ui, app::App& app, float width, bool& open);
// The rows shown while the search text is blank: the first 30 chats of the list.
std::vector<api::ChatListItem> collect_dialog_rows(const std::vector<api::ChatListItem>& chats);
gui::Id search_field_id();

// Opens a chat chosen from a list; false while the App cannot open chats by id.
template <class App>
bool open_listed_chat(App& app, const std::string& chat_id) {
    if constexpr (requires { app.open_chat(chat_id); }) {
        app.open_chat(chat_id);
        return true;
    } else {
        return false;
    }
}

}  // namespace corvane::ui::modals
