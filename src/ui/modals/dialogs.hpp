#pragma once
// The bodies of the dialogs in App::modal, called by the modal layer once per
// frame with the drawing area, the App, the window width, the open flag and the
// variant's data. Each fixes its own width (body_width), draws its rows, acts
// on the App, and clears `open` to close.

#include "src/app/modal.hpp"

#include "gui/ui.hpp"

#include <optional>
#include <string>

namespace corvane::app {
class App;
}

namespace corvane::ui::modals {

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

void search_chats_dialog(gui::Ui& ui, app::App& app, float width, bool& open);

}  // namespace corvane::ui::modals
