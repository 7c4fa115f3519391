/*
 * Paints the signed-in user's row in the sidebar and runs the menu that opens from it. user_area
 * draws the row, toggles the popup on a click and hands the popup's body to user_menu, which
 * starts with user_menu_header and then lists the entries. A chosen entry acts directly on the
 * app: it switches the view, opens the settings or signs out. The popup's id is derived from the
 * row's response, and the menu's measured height is kept under an id derived from that one, so
 * each frame can place the menu with the previous frame's height.
 */
#include "src/app/app.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "src/ui/sidebar/sidebar.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/popup.hpp"

namespace corvane::ui::sidebar {

using icons::IconKind;

namespace {

constexpr gui::Color ONLINE = gui::rgb(0x22, 0xc5, 0x5e);
constexpr float USER_MENU_WIDTH = 280;
constexpr float MENU_GAP = 4;  // between the user menu and the area below it

// Takes the full remaining width, so the name is elided to whatever the caller's layout has left;
// at size 15.5 the line is 21.5 high and the text is centred in it by its measured height.
void name_line(gui::Ui& ui, const std::string& name, float size) {
    const Palette pal = palette(ui.ctx());
    auto [rect, response] = ui.allocate_exact_size({ui.available_width(), size + 6}, gui::Sense::none());
    auto text = ui.ctx().layout(elided_text_job(display_text(name), pal[Text], rect.width(), size));
    ui.painter().galley({rect.min.x, rect.center().y - text->size.y / 2}, text, pal[Text]);
}

}  // namespace

void online_dot(gui::Ui& ui) {
    auto [rect, response] = ui.allocate_exact_size({8, 8}, gui::Sense::none());
    ui.painter().circle_filled(rect.center(), 4, ONLINE);
}

void user_menu_header(gui::Ui& ui, app::App& app, const api::SessionUser& user) {
    ui.allocate_ui_with_layout({ui.available_width(), 40}, gui::Layout::left_to_right(gui::Align::Center),
                               [&](gui::Ui& row) {
                                   row.set_min_height(40);
                                   row.add_space(8);
                                   user_avatar(app, row, user.id, user.name, 26);
                                   // Filled from the right so that the dot claims its place first;
                                   // the nested left-to-right layout then gets only the width
                                   // between avatar and dot, and a long name is elided before it
                                   // reaches the dot.
                                   row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
                                       right.add_space(10);
                                       online_dot(right);
                                       right.with_layout(gui::Layout::left_to_right(gui::Align::Center),
                                                         [&](gui::Ui& name) { name_line(name, user.name, 15.5f); });
                                   });
                               });
}

// The popup closes by itself only on a click outside it, so every entry here has to call
// close_menu.
void user_menu(gui::Ui& ui, app::App& app, const api::SessionUser& user) {
    ui.spacing_mut().item_spacing.y = 1;
    user_menu_header(ui, app, user);
    ui.separator();
    if (menu_item(ui, IconKind::Workspace, "Workspace").clicked()) {
        app.view = app::View::Workspace;
        app.handle_message(app::AppMessage::Done{app::ReloadKind::Prompts});
        app.handle_message(app::AppMessage::Done{app::ReloadKind::Knowledge});
        gui::close_menu(ui);
    }
    if (menu_item(ui, IconKind::Document, "Notes").clicked()) {
        app.view = app::View::Notes;
        app.handle_message(app::AppMessage::Done{app::ReloadKind::Notes});
        gui::close_menu(ui);
    }
    ui.separator();
    // The role is tested before menu_item is called, so for other roles the entry is not drawn at
    // all rather than shown disabled.
    if (user.role == "admin" && menu_item(ui, IconKind::User, "Admin Panel").clicked()) {
        app.view = app::View::Admin;  // the page asks for the users as it opens
        gui::close_menu(ui);
    }
    if (menu_item(ui, IconKind::Settings, "Settings").clicked()) {
        // Set along with the modal so that the dialog starts on General, not on the tab chosen
        // last time.
        app.settings_tab = app::SettingsTab::General;
        app.modal = app::Modal::Settings{};
        gui::close_menu(ui);
    }
    if (menu_item(ui, IconKind::SignOut, "Sign Out").clicked()) {
        gui::close_menu(ui);
        app.sign_out();
    }
}

void user_area(gui::Ui& ui, app::App& app, gui::Color muted, gui::Color hover) {
    if (!app.user) return;
    // A copy, because the menu below holds a reference to it while its entries may change the app,
    // signing out included.
    const api::SessionUser user = *app.user;
    const Palette pal = palette(ui.ctx());
    const gui::Rect area = ui.allocate_space({ui.available_width(), USER_AREA_HEIGHT});
    gui::Response response = ui.interact_with_role(area, ui.id().with("user_area"), gui::Sense::click_only(),
                                                   gui::WidgetRole::Button, display_text(user.name));
    const gui::Id popup = response.id.with("popup");
    // The fill stays while the menu is open, even with the pointer elsewhere, and is painted
    // before the avatar and name so that it lies beneath them.
    if (response.hovered() || ui.ctx().memory().is_popup_open(popup)) {
        ui.painter().rect_filled(area, kestrine::CornerRadius::same(12), hover);
    }
    const gui::Rect inner{{area.min.x + 10, area.min.y + 8}, {area.max.x - 10, area.max.y - 8}};
    gui::Ui row = ui.child_ui(inner, gui::Layout::left_to_right(gui::Align::Center));
    user_avatar(app, row, user.id, user.name, 32);
    row.add_space(6);
    auto name = ui.ctx().layout(elided_text_job(display_text(user.name), pal[Text], row.available_width(), 16));
    row.painter().galley({row.next_widget_position().x, inner.center().y - name->size.y / 2}, name, pal[Text]);

    if (app.config.seasonal && seasonal::winter_decorations_on()) {
        const seasonal::Date today = seasonal::today();
        // Outside the holiday season there is no countdown, and then no space is allocated for the
        // extra row either.
        const auto countdown = seasonal::in_holiday_season(today) ? seasonal::christmas_countdown(today) : std::nullopt;
        if (countdown) {
            // The area is laid out bottom-up: this row sits above the user row.
            const gui::Rect line = ui.allocate_space({ui.available_width(), 26});
            auto text = ui.ctx().layout(gui::TextJob::simple(*countdown, {13, gui::FontFamily::proportional()}, muted));
            seasonal::holiday_tree(ui.painter(), line.min.x + 22, line.center().y + 7.5f, 15);
            ui.painter().galley({line.min.x + 34, line.center().y - text->size.y / 2}, text, muted);
        }
    }

    // Toggled before popup_below_widget runs, so that call already sees the new state in the frame
    // of the click.
    if (response.clicked()) ui.ctx().memory().toggle_popup(popup);
    // The area sits at the bottom of the window: the menu opens above it, by
    // the height it had the frame before.
    const gui::Id height_key = popup.with("menu_height");
    // Zero until the menu has been drawn once. With a height of 200, the gap lifts the menu's top
    // edge to 204 above the area's top, which leaves its bottom edge 4 above the area.
    const float menu_height = ui.ctx().data().get_temp<float>(height_key).value_or(0);
    gui::popup_below_widget(ui, popup, response,
                            gui::PopupOptions{.width = USER_MENU_WIDTH,
                                              .close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside,
                                              .gap = -(area.height() + menu_height + MENU_GAP)},
                            [&](gui::Ui& menu) {
                                user_menu(menu, app, user);
                                const gui::Margin margin = menu.spacing().menu_margin;
                                // Measured after the entries are laid out, when min_rect covers
                                // them all; the margins are added because they lie outside that
                                // rectangle but count towards the popup's height.
                                menu.ctx().data().insert_temp(height_key,
                                                              menu.min_rect().height() + margin.sum().y);
                            });
}

}  // namespace corvane::ui::sidebar
