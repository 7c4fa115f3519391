#include "src/ui/modals/dialogs.hpp"
#include "src/app/rules/sort_orders.hpp"

#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/code_mode/session_store.hpp"
#include "src/core/text.hpp"
#include "src/core/uuid.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"

#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::ui::modals {

void rename_session_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::RenameSession& dialog) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, "Rename Session", open);
    gui::Response field = focused_field(ui, dialog.title, "Session title", gui::Id::make("rename_code_session_field"));
    const bool confirmed = dialog_buttons(ui, "Save", false, open);
    if (!(confirmed || entered(field, ui)) || !open) return;
    const std::string title(core::trim(dialog.title));
    if (title.empty()) return;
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
    const std::string id = dialog.session_id;
    auto& code = app.code;
    // The stop writes the session once more; the file goes after it.
    app::code_mode::stop_run(app, id);
    app::code_mode::remove_session(code.sessions, id);
    code.permissions.erase(id);
    // Copies still on their way to the disk would bring the file back.
    code.saver->flush();
    code.saver->forget(id);
    if (auto folder = app::code_mode::sessions_dir(); folder && is_canonical_uuid_v4(id)) {
        std::error_code ec;
        std::filesystem::remove(*folder / (id + ".json"), ec);
    }
    if (code.current_session_id == id) code.current_session_id.reset();
    open = false;
}

}  // namespace corvane::ui::modals
