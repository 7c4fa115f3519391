/*
 * Shows dialogs that consist of a header alone. The functions pass their width, the `open` flag
 * and a title to title_only, and leave the App untouched. The dialog data goes unread too, except
 * for the new folder's parent, which picks between two titles.
 */
#include "src/ui/modals/dialogs.hpp"

#include "src/ui/modals/modals.hpp"

// Dialogs whose server calls are not wired yet: their title and a way out.

namespace corvane::ui::modals {

namespace {

// The width is set before the header so that the header is laid out within it. `open` goes on by
// reference, which lets the header close the dialog for the caller.
void title_only(gui::Ui& ui, float width, bool& open, std::string_view title) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, title, open);
}

}  // namespace

void rename_chat_dialog(gui::Ui& ui, app::App&, float width, bool& open, app::Modal::RenameChat&) {
    title_only(ui, width, open, "Rename Chat");
}
void delete_chat_dialog(gui::Ui& ui, app::App&, float width, bool& open, const app::Modal::DeleteChat&) {
    title_only(ui, width, open, "Delete chat?");
}
void delete_all_chats_dialog(gui::Ui& ui, app::App&, float width, bool& open) {
    title_only(ui, width, open, "Delete all chats?");
}
void archived_chats_dialog(gui::Ui& ui, app::App&, float width, bool& open) {
    title_only(ui, width, open, "Archived Chats");
}
void new_folder_dialog(gui::Ui& ui, app::App&, float width, bool& open, app::Modal::NewFolder& dialog,
                       const std::optional<std::string>&) {
    // Only the presence of a parent matters here, not which folder it is.
    title_only(ui, width, open, dialog.parent_id ? "New Subfolder" : "New Folder");
}
void edit_folder_dialog(gui::Ui& ui, app::App&, float width, bool& open, app::Modal::EditFolder&) {
    title_only(ui, width, open, "Edit Folder");
}
void delete_folder_dialog(gui::Ui& ui, app::App&, float width, bool& open, const app::Modal::DeleteFolder&) {
    title_only(ui, width, open, "Delete folder?");
}
void search_chats_dialog(gui::Ui& ui, app::App&, float width, bool& open) { title_only(ui, width, open, "Search"); }

}  // namespace corvane::ui::modals
