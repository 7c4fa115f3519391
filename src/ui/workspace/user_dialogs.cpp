// The admin page's dialogs: add or edit a user (one body for both), and the
// confirmation before a user is deleted.

#include "src/app/app.hpp"
#include "src/app/workspace/workspace_tasks.hpp"
#include "src/ui/modals/dialogs.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"
#include "src/ui/widgets/widgets.hpp"
#include "src/ui/workspace/workspace.hpp"

#include "gui/modal.hpp"
#include "gui/popup.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <string>

namespace corvane::ui::workspace {

namespace {

// Drawn without wrapping, so a long caption stays on one line.
void caption(gui::Ui& ui, const std::string& text) {
    ui.add(gui::Label(gui::RichText(text).size(13.5f).color(palette(ui.ctx())[Muted])).wrap(false));
}

void labelled_row(gui::Ui& ui, const std::string& label, const std::function<void(gui::Ui&)>& widget) {
    ui.horizontal([&](gui::Ui& row) {
        row.add(gui::Label(gui::RichText(label).size(15).color(row.visuals().text_color())).wrap(false));
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), widget);
    });
}

// The combo writes straight into form.role. The closed box shows whatever string the form holds,
// even one outside the three choices, and that string stays until a choice is picked.
void user_role_combo(gui::Ui& ui, app::UserEdit& form) {
    gui::ComboBox(gui::Id::make("edit_role")).selected_text(form.role).show_ui(ui, [&](gui::Ui& list) {
        for (const char* role : {"pending", "user", "admin"}) {
            gui::selectable_value(list, form.role, std::string(role), std::string(role));
        }
    });
}

}  // namespace

gui::Id user_edit_window_id() { return gui::Id::make("admin_user_edit_window"); }
gui::Id delete_user_window_id() { return gui::Id::make("admin_delete_user_window"); }

void user_dialogs(app::App& app, gui::Context& ctx) {
    // Shows one modal and returns whether it should stay open. The body can end it by clearing
    // `open` and the modal can end it through should_close. Either makes the result false, and the
    // code below then drops the state that keeps the dialog on screen.
    auto window = [&](gui::Id id, float width, const std::function<void(gui::Ui&, bool&)>& body) {
        bool open = true;
        const gui::ModalResponse shown = gui::Modal(id)
                                             .backdrop_color(gui::black_alpha(100))
                                             .frame(dialog_frame(ctx))
                                             .show(ctx, [&](gui::Ui& ui) {
                                                 ui.set_width(modals::body_width(width, ctx.screen_rect().width()));
                                                 body(ui, open);
                                             });
        return open && !shown.should_close;
    };
    if (app.workspace.user_edit) {
        // `dialog` refers into the optional, so the reset has to wait until the window call has
        // returned: the body works on it until then.
        app::UserDialog& dialog = *app.workspace.user_edit;
        if (!window(user_edit_window_id(), 440, [&](gui::Ui& ui, bool& open) { user_edit_dialog(ui, app, open, dialog); })) {
            app.workspace.user_edit.reset();
        }
    }
    if (app.workspace.delete_user) {
        // The id is copied out, so the body keeps a valid string even if something it calls
        // changes app.workspace.delete_user.
        const std::string user_id = *app.workspace.delete_user;
        if (!window(delete_user_window_id(), 420, [&](gui::Ui& ui, bool& open) { delete_user_dialog(ui, app, open, user_id); })) {
            app.workspace.delete_user.reset();
        }
    }
}

namespace {

void user_edit_header(gui::Ui& ui, bool adds, bool& open) {
    modals::dialog_header(ui, adds ? "Add User" : "Edit User", open);
}

// "Save" sends the form once it is complete; "Cancel" closes.
void user_edit_buttons(gui::Ui& ui, app::UserDialog& dialog, bool adds, bool& open, app::App& app) {
    app::UserEdit& form = dialog.form;
    const bool waiting = dialog.save.waiting();
    // Nothing is sent on a frame without a confirmation, nor on one where `open` is already false,
    // for instance because the header closed the dialog.
    if (!modals::dialog_buttons(ui, modals::confirm_label(dialog.save, "Save"), false, open, !waiting) || !open) return;
    if (!user_form_ready(form)) return;
    // Without a client there is nothing to send with, so the dialog closes and what was typed goes
    // with it.
    if (!app.client) {
        open = false;
        return;
    }
    // One lambda serves both tasks. Editing dereferences form.user_id, which is set whenever
    // `adds` is false. The locals are captured by reference, so the lambda has to run before this
    // function returns. dialog.save watches the task, and later frames read the outcome from it.
    app.spawn_api_task([&](api::Client c) {
        if (adds) return dialog.save.watch(app::add_user_task(std::move(c), form.name, form.email, form.password, form.role));
        return dialog.save.watch(app::edit_user_task(std::move(c), *form.user_id, form.name, form.email, form.role,
                                                     form.password, app.stored_profile_image(*form.user_id)));
    });
}

// "Delete" (or Enter) deletes the user and closes; "Cancel" closes.
void delete_user_buttons(gui::Ui& ui, const std::string& user_id, bool entered, bool& open, app::App& app) {
    // dialog_buttons is evaluated first, so the buttons are drawn even when Enter was pressed.
    // Enter counts only while `open` is still true: pressed in the same frame as a Cancel, it
    // deletes nothing.
    if (!modals::dialog_buttons(ui, "Delete", true, open) && !(entered && open)) return;
    app.delete_user(user_id);
    open = false;
}

}  // namespace

void user_edit_dialog(gui::Ui& ui, app::App& app, bool& open, app::UserDialog& dialog) {
    app::UserEdit& form = dialog.form;
    // A form without a user id adds an account, one with an id edits it. The flag picks the title,
    // the password texts and the task that is sent.
    const bool adds = !form.user_id;
    user_edit_header(ui, adds, open);
    // An accepted save closes the dialog before the fields and buttons are drawn, so the same form
    // cannot be sent a second time.
    if (dialog.save.accepted()) {
        open = false;
        return;
    }
    // The fields stay live while the server is asked: what is typed then is
    // kept, and only Save waits.
    ui.scope([&](gui::Ui& body) {
        labelled_row(body, "Role", [&](gui::Ui& right) { user_role_combo(right, form); });
        caption(body, "Name");
        text_field(body, form.name, "Enter the user's name", false, gui::Id::make("edit_user_name"));
        body.add_space(6);
        caption(body, "Email");
        text_field(body, form.email, "Enter the user's email", false, gui::Id::make("edit_user_email"));
        body.add_space(6);
        caption(body, adds ? "Password" : "New Password");
        text_field(body, form.password, adds ? "Enter a password" : "Leave empty to keep the current password", true,
                   gui::Id::make("edit_user_password"));
    });
    // The server's refusal (a taken or malformed address, say) shows here, with
    // everything typed kept.
    modals::refusal_text(ui, dialog.save);
    user_edit_buttons(ui, dialog, adds, open, app);
}

void delete_user_dialog(gui::Ui& ui, app::App& app, bool& open, const std::string& user_id) {
    // Looked up by id again on each frame. It stays empty when the user is not in the list, and
    // the deletion does not depend on it because the buttons work from user_id.
    std::string target;
    for (const auto& row : app.users) {
        if (row.id == user_id) {
            target = fmt::format("{} ({})", row.name, row.email);
            break;
        }
    }
    const bool entered = modals::enter_confirms(ui);
    ui.add(gui::Label(gui::RichText("Delete user?").size(17).color(palette(ui.ctx())[Text])).wrap(false));
    ui.add_space(8);
    modals::body_text(ui, fmt::format("{} and all of their data will be permanently deleted.", sidebar::display_text(target)));
    delete_user_buttons(ui, user_id, entered, open, app);
}

}  // namespace corvane::ui::workspace
