// The Data Controls tab (bulk operations on the user's chats) and the About
// tab (this client's version and facts about the connected server).

#include "src/ui/settings/settings.hpp"
#include "src/ui/settings/settings_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/widgets.hpp"

#include <string>

namespace corvane::ui::settings {

namespace {

// The plain value at the right of an About row: muted and kept on one line.
void value_text(gui::Ui& ui, const std::string& text) {
    ui.add(gui::Label(gui::RichText(text).size(13.5f).color(palette(ui.ctx())[Muted])).wrap(false));
}

}  // namespace

// Rows that lead to another dialog clear `open` and set app.modal, so this window gives way to
// that dialog. The other rows leave the window open.
void data_controls_tab(app::App& app, bool& open, gui::Ui& ui) {
    setting_row(ui, "Export Chats", [&](gui::Ui& row) {
        if (secondary_button(row, "Export").clicked()) app.export_all_chats();
    });
    setting_row(ui, "Archived Chats", [&](gui::Ui& row) {
        if (secondary_button(row, "Manage").clicked()) {
            // The Done message with the Archived reload kind goes out before the archived chats
            // dialog is set as the modal.
            app.handle_message(app::AppMessage{app::AppMessage::Done{app::ReloadKind::Archived}});
            open = false;
            app.modal = app::Modal::ArchivedChats{};
        }
    });
    setting_row(ui, "Archive All Chats", [&](gui::Ui& row) {
        if (secondary_button(row, "Archive All").clicked()) {
            // Runs straight from the click, with no dialog in between, and then moves on to a new
            // chat.
            app.archive_all_chats();
            app.new_chat();
        }
    });
    setting_row(ui, "Delete All Chats", [&](gui::Ui& row) {
        // The click deletes nothing by itself: it closes this window and opens the DeleteAllChats
        // dialog. The red fill sets the button apart from the others in this tab.
        if (styled_button(row, "  Delete All  ", gui::rgb(0xdc, 0x26, 0x26), gui::Color::WHITE).clicked()) {
            open = false;
            app.modal = app::Modal::DeleteAllChats{};
        }
    });
}

// The values are read from the app again on each draw, so a finished reload shows up here without
// reopening the window.
void about_tab(app::App& app, gui::Ui& ui) {
    setting_row(ui, "Corvane Version", [&](gui::Ui& row) { value_text(row, std::string(client_version())); });
    setting_row(ui, "Open WebUI Version",
                [&](gui::Ui& row) { value_text(row, server_version_text(app.server_config.version)); });
    setting_row(ui, "Server Name", [&](gui::Ui& row) { value_text(row, app.server_config.name); });
    // There may be no client, in which case the row shows an empty value instead of dereferencing
    // a null one.
    setting_row(ui, "Server", [&](gui::Ui& row) { value_text(row, app.client ? app.client->base_url() : std::string()); });
    setting_row(ui, "Models Available", [&](gui::Ui& row) { value_text(row, std::to_string(app.models.size())); });
    setting_row(ui, "Server Data", [&](gui::Ui& row) {
        if (secondary_button(row, "Reload").clicked()) app.load_workspace_data();
    });
    ui.add_space(12);
    ui.add(gui::Label(gui::RichText("Corvane is a native Open WebUI client.").size(12.5f).color(palette(ui.ctx())[Muted])));
}

}  // namespace corvane::ui::settings
