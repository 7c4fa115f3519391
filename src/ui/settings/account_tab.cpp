// The Account tab: who is signed in, the display name, the password, the API
// key and sign-out. Each change waits for the server: the name shows as
// changed and the password fields empty only once the server accepted.

#include "src/app/workspace/workspace_tasks.hpp"
#include "src/core/text.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/settings/settings.hpp"
#include "src/ui/settings/settings_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/widgets.hpp"

#include <utility>

namespace corvane::ui::settings {

namespace {

// Draws the server's reason for refusing the watched change as a small line in the Danger color.
// Without a refusal it adds no widget, so the layout below does not move.
void refusal_line(gui::Ui& ui, const app::ChangeWatch& watch) {
    if (auto reason = watch.refusal()) {
        ui.add(gui::Label(gui::RichText(*reason).size(12.5f).color(palette(ui.ctx())[Danger])));
    }
}

// A button that reads `busy` and takes no clicks while its change waits.
bool change_button(gui::Ui& ui, const app::ChangeWatch& watch, const std::string& label, const std::string& busy) {
    // Read once, so the label, the enabled state and the returned value agree within this frame.
    const bool waiting = watch.waiting();
    bool clicked = false;
    ui.add_enabled_ui(!waiting, [&](gui::Ui& b) { clicked = secondary_button(b, waiting ? busy : label).clicked(); });
    // True for a click made while no change is under way, so a caller starts no second request
    // from this button while the first still waits.
    return clicked && !waiting;
}

}  // namespace

void profile_header(gui::Ui& ui, app::App& app, const api::SessionUser& user) {
    const Palette pal = palette(ui.ctx());
    ui.horizontal([&](gui::Ui& row) {
        user_avatar(app, row, user.id, user.name, 48);
        row.add_space(6);
        row.vertical([&](gui::Ui& column) {
            column.add(gui::Label(gui::RichText(user.name).size(15).color(pal[Text])).wrap(false));
            column.add(gui::Label(gui::RichText(account_line(user)).size(12.5f).color(pal[Muted])).wrap(false));
        });
    });
}

// Draws one of three states: a refused request with no key held, no key, or a key. The row fills
// from the right edge leftwards, so the widget added first stands rightmost.
void api_key_row(app::App& app, app::SettingsForm& form, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    if (auto failure = form.api_key_request.refusal(); failure && !app.api_key) {
        // A key that could not be loaded is not "no key": creating one would replace it.
        if (secondary_button(ui, "Retry").clicked()) {
            app.spawn_api_task([&](api::Client c) { return form.api_key_request.watch(app::load_api_key_task(std::move(c))); });
        }
        ui.add(gui::Label(gui::RichText(*failure).size(12.5f).color(pal[Danger])).wrap(false));
        return;
    }
    // Loading and creating share one watch, so the button reads "Loading…" and takes no clicks
    // while either is under way. Creation is offered once nothing waits and no refusal stands.
    if (!app.api_key) {
        if (change_button(ui, form.api_key_request, "Create new key", "Loading…")) {
            app.spawn_api_task(
                [&](api::Client c) { return form.api_key_request.watch(app::create_api_key_task(std::move(c))); });
        }
        return;
    }
    // Copy takes the real key even while the row shows the hidden form.
    const std::string& key = *app.api_key;
    if (icons::icon_button(ui, IconKind::Copy, "Copy", std::nullopt, 28).clicked()) ui.ctx().copy_text(key);
    const bool shown = form.show_api_key;
    if (icons::icon_button(ui, shown ? IconKind::EyeOff : IconKind::Eye, shown ? "Hide" : "Show", std::nullopt, 28)
            .clicked()) {
        // The label below reads the form again, so the key appears or disappears in this same
        // frame; the icon was picked from the old state and follows in the next one.
        form.show_api_key = !shown;
    }
    ui.add(gui::Label(gui::RichText(form.show_api_key ? key : hidden_key()).size(12.5f).color(pal[Text])).wrap(false));
}

void account_tab(app::App& app, app::SettingsForm& form, bool& open, gui::Ui& ui) {
    // Everything below relies on a signed-in user; without one the tab stays empty.
    if (!app.user) return;
    // A name the server accepted is the user's name from now on.
    if (form.profile_change.accepted() && !form.profile_name_sent.empty()) {
        // Emptying the sent name makes this run once per accepted change. The watch is not reset
        // here, so otherwise the assignment would repeat in later frames for as long as it reads
        // as accepted.
        app.user->name = std::exchange(form.profile_name_sent, std::string());
    }
    if (form.password_change.accepted()) {
        form.current_password.clear();
        form.new_password.clear();
        // A fresh watch ends the accepted state. If it stayed accepted, the two fields would be
        // cleared again in the next frame and nobody could type another password.
        form.password_change = {};
    }
    // Copied after the accepted name is applied, so the header already shows the new name in this
    // frame.
    const api::SessionUser user = *app.user;

    profile_header(ui, app, user);

    section_title(ui, "Name");
    ui.horizontal([&](gui::Ui& row) {
        // Leaves 90 points for the button but keeps the field at least 60 wide: a row of 300 gives
        // 210, a row of 120 gives 60 rather than 30.
        row.allocate_ui_with_layout({std::max(row.available_width() - 90, 60.0f), 36},
                                    gui::Layout::left_to_right(gui::Align::Center),
                                    [&](gui::Ui& field) { text_field(field, app.account_name, "Enter your name", false); });
        if (change_button(row, form.profile_change, "Update", "Saving…")) {
            std::string name(core::trim(app.account_name));
            if (!name.empty()) {
                // Kept apart from the text field, which stays editable while the request waits. If
                // "Ann" is sent and the field then reads "Anna", acceptance still sets "Ann". A
                // name of nothing but blanks is not sent.
                form.profile_name_sent = name;
                app.spawn_api_task([&](api::Client c) {
                    // The update carries the picture as well as the name, so the current picture
                    // goes along unchanged.
                    return form.profile_change.watch(app::update_profile_task(std::move(c), name, user.profile_image_url));
                });
            }
        }
    });
    refusal_line(ui, form.profile_change);

    section_title(ui, "Change Password");
    text_field(ui, form.current_password, "Current Password", true);
    text_field(ui, form.new_password, "New Password", true);
    ui.allocate_ui_with_layout({ui.available_width(), 0}, gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& row) {
        // The button call must come first in this condition because it also draws the button. With
        // the empty checks in front, short-circuiting would make the button vanish until both
        // fields had text.
        if (change_button(row, form.password_change, "Update password", "Saving…") && !form.current_password.empty() &&
            !form.new_password.empty()) {
            // The fields keep their text until the server accepted the change.
            app.spawn_api_task([&](api::Client c) {
                return form.password_change.watch(
                    app::change_password_task(std::move(c), form.current_password, form.new_password));
            });
        }
    });
    refusal_line(ui, form.password_change);

    section_title(ui, "API Keys");
    setting_row(ui, "API Key", [&](gui::Ui& row) { api_key_row(app, form, row); });
    ui.add_space(10);
    if (secondary_button(ui, "Sign Out").clicked()) {
        // Signing out also closes the settings window, through the caller's flag.
        open = false;
        app.sign_out();
    }
}

}  // namespace corvane::ui::settings
