/*
 * Draws the code mode dialogs: renaming a session, deleting one, and typing in a project folder.
 * No server is asked, so there is no waiting state as in the chat dialogs: a confirmed action
 * changes the App and the disk in the same frame and closes. Input that does not pass keeps the
 * dialog open.
 */
#include "src/ui/modals/dialogs.hpp"
#include "src/app/rules/sort_orders.hpp"

#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/code_mode/session_store.hpp"
#include "src/core/text.hpp"
#include "src/core/uuid.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"

#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace corvane::ui::modals {

void rename_session_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::RenameSession& dialog) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, "Rename Session", open);
    gui::Response field = focused_field(ui, dialog.title, "Session title", gui::Id::make("rename_code_session_field"));
    const bool confirmed = dialog_buttons(ui, "Save", false, open);
    if (!(confirmed || entered(field, ui)) || !open) return;
    const std::string title(core::trim(dialog.title));
    // A blank title is not saved, and the dialog stays open for another try.
    if (title.empty()) return;
    // Looked up by id at the moment of saving; if the session is gone by then, the dialog just
    // closes. The title is set before the copy is saved, so the copy carries the new one.
    if (auto* session = app.code.find_session(dialog.session_id)) {
        session->title = title;
        app::code_mode::save_session_copy(app, *session);
    }
    open = false;
}

void delete_session_dialog(gui::Ui& ui, app::App& app, float width, bool& open,
                           const app::Modal::DeleteSession& dialog) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    const bool entered = enter_confirms(ui);
    dialog_header(ui, "Delete session?", open);
    body_text(ui, fmt::format("This deletes the conversation \"{}\" from this computer. Files the agent changed in the "
                              "folder stay as they are.",
                              sidebar::display_text(dialog.title)));
    if (!dialog_buttons(ui, "Delete", true, open) && !(entered && open)) return;
    // Copied so that the id does not depend on the dialog's data while the calls below change the
    // App.
    const std::string id = dialog.session_id;
    auto& code = app.code;
    // The stop writes the session once more; the file goes after it.
    app::code_mode::stop_run(app, id);
    app::code_mode::remove_session(code.sessions, id);
    code.permissions.erase(id);
    // Copies still on their way to the disk would bring the file back.
    code.saver->flush();
    code.saver->forget(id);
    // The id becomes a file name, so it must have the canonical UUID form; one holding a slash or
    // dots could point outside the sessions folder. With the error code, a file that is not there
    // raises no exception and the dialog still closes.
    if (auto folder = app::code_mode::sessions_dir(); folder && is_canonical_uuid_v4(id)) {
        std::error_code ec;
        std::filesystem::remove(*folder / (id + ".json"), ec);
    }
    // Another session that is current stays current.
    if (code.current_session_id == id) code.current_session_id.reset();
    open = false;
}

void folder_path_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::FolderPath& dialog) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, "Choose a project folder", open);
    body_text(ui, "No folder dialog is available on this desktop (it needs xdg-desktop-portal, zenity or kdialog). "
                  "Type or paste the folder's path.");
    ui.add_space(8);
    const gui::Id field_id = gui::Id::make("folder_path_field");
    // Typing goes on from the end of the starting folder.
    if (!dialog.caret_placed) {
        // Done once, before the field is first drawn; repeated each frame, it would pull the caret
        // back to the end during typing. The offset counts characters, not bytes: "/home/é" has 7
        // characters in 8 bytes.
        gui::set_text_edit_cursor(ui.ctx(), field_id, gui::text_offsets::char_count(dialog.path));
        dialog.caret_placed = true;
    }
    gui::Response field = focused_field(ui, dialog.path, "/home/you/project", field_id);
    // The complaint is kept in the dialog so that it outlasts the frame, and it goes with the
    // first edit.
    if (field.changed()) dialog.problem.clear();
    if (!dialog.problem.empty()) {
        ui.add_space(4);
        ui.add(gui::Label(gui::RichText(dialog.problem).size(13).color(ui.visuals().error_fg_color)));
    }
    const bool confirmed = dialog_buttons(ui, "Open", false, open);
    if (!(confirmed || entered(field, ui)) || !open) return;
    std::string typed(core::trim(dialog.path));
    // With HOME set to /home/you, "~/src" becomes "/home/you/src" and "~" alone "/home/you".
    // "~name" is not expanded. Without HOME the tilde stays, and the path is refused below as not
    // absolute.
    if (typed == "~" || typed.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) typed = std::string(home) + typed.substr(1);
    }
    const std::filesystem::path path(typed);
    std::error_code ec;
    // Tested before the disk is asked, because a relative path would be resolved against the
    // process's working directory. The folder test reports errors as false, so an unreadable path
    // ends in the second message instead of an exception.
    if (typed.empty() || !path.is_absolute()) {
        dialog.problem = "Type the folder's whole path, beginning with / or ~/.";
    } else if (!std::filesystem::is_directory(path, ec)) {
        dialog.problem = fmt::format("{} is not a folder.", typed);
    } else {
        app::code_mode::add_folder(app, path);
        open = false;
    }
}

}  // namespace corvane::ui::modals
