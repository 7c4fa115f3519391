/*
 * Draws the dialogs that create, rename and delete folders. Creating and renaming follow the chat
 * rename: the first confirm starts a task, the body is locked while the dialog's ChangeWatch
 * waits, and a later frame closes on acceptance or shows the refusal. Neither changes a folder
 * list here. Deleting calls the App and closes at once.
 */
#include "src/ui/modals/dialogs.hpp"

#include "src/app/app.hpp"
#include "src/app/chat/change_tasks.hpp"
#include "src/core/text.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/widgets.hpp"

#include <fmt/format.h>

namespace corvane::ui::modals {

namespace {

void caption(gui::Ui& ui, const std::string& text, float space_after) {
    body_text(ui, text, 13);
    ui.add_space(space_after);
}

}  // namespace

// dialog.parent_id decides the heading and goes to the server, while `parent_path` serves just for
// the "Inside" line. A subfolder whose path is not given is therefore still created in its parent.
void new_folder_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::NewFolder& dialog,
                       const std::optional<std::string>& parent_path) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, dialog.parent_id ? "New Subfolder" : "New Folder", open);
    if (dialog.save.accepted()) {
        open = false;
        return;
    }
    if (parent_path) caption(ui, fmt::format("Inside {}", sidebar::display_text(*parent_path)), 6);
    caption(ui, "Folder Name", 4);
    const bool waiting = dialog.save.waiting();
    gui::Response field;
    // Locked while waiting, so the name on screen stays the one that was sent.
    ui.add_enabled_ui(!waiting, [&](gui::Ui& inner) {
        field = focused_field(inner, dialog.name, "Enter folder name", gui::Id::make("new_folder_field"));
    });
    refusal_text(ui, dialog.save);
    const bool confirmed = dialog_buttons(ui, confirm_label(dialog.save, "Save"), false, open, !waiting);
    if (!(confirmed || (entered(field, ui) && !waiting)) || !open) return;
    std::string name(core::trim(dialog.name));
    // Unlike a chat's title, a blank folder name is not sent; the dialog stays open.
    if (name.empty()) return;
    // Without a client there is nothing to send to, so the dialog closes and no folder is created.
    if (!app.client) {
        open = false;
        return;
    }
    // The lambda borrows the local name and moves it into the task, so it has to run before this
    // function returns, and one time only.
    app.spawn_api_task([&](api::Client c) {
        return dialog.save.watch(app::create_folder_task(std::move(c), std::move(name), dialog.parent_id));
    });
}

void edit_folder_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::EditFolder& dialog) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, "Edit Folder", open);
    if (dialog.save.accepted()) {
        open = false;
        return;
    }
    caption(ui, "Folder Name", 4);
    const bool waiting = dialog.save.waiting();
    // This field neither takes the focus by itself nor saves on Enter.
    ui.add_enabled_ui(!waiting, [&](gui::Ui& inner) {
        text_field(inner, dialog.name, "Enter folder name", false, gui::Id::make("edit_folder_field"));
    });
    refusal_text(ui, dialog.save);
    // The button is the one way to save here, and it is disabled while waiting, so no separate
    // test for the wait is needed.
    if (!dialog_buttons(ui, confirm_label(dialog.save, "Save"), false, open, !waiting) || !open) return;
    std::string name(core::trim(dialog.name));
    if (name.empty()) return;
    if (!app.client) {
        open = false;
        return;
    }
    app.spawn_api_task([&](api::Client c) {
        return dialog.save.watch(app::rename_folder_task(std::move(c), dialog.folder_id, std::move(name)));
    });
}

void delete_folder_dialog(gui::Ui& ui, app::App& app, float width, bool& open,
                          const app::Modal::DeleteFolder& dialog) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    const bool entered = enter_confirms(ui);
    dialog_header(ui, "Delete folder?", open);
    body_text(ui, fmt::format("This will delete {} and all its contents.", sidebar::display_text(dialog.name)));
    if (!dialog_buttons(ui, "Delete", true, open) && !(entered && open)) return;
    // The folder's id leaves the set of expanded folders as well, so no entry stays behind for a
    // deleted folder.
    app.expanded_folders.erase(dialog.folder_id);
    app.delete_folder(dialog.folder_id);
    open = false;
}

}  // namespace corvane::ui::modals
