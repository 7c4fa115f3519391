/*
 * Lays out the settings window and acts on its clicks: a strip of tabs with a close button, then
 * the chosen tab's title and scrolling body, then Save. The chosen tab lives in app.settings_tab,
 * the half-entered values in window.form, and the caller's `open` flag is set to false to close
 * the window. The strip is drawn before the body, so a click on a tab already decides which body
 * the same frame draws.
 */
#include "src/ui/settings/settings.hpp"

#include "src/app/workspace/workspace_tasks.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/settings/settings_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/scroll_area.hpp"
#include "gui/widgets.hpp"

#include <utility>

namespace corvane::ui::settings {

namespace {

// Shared by the measuring and the drawing in tab_list, so a tab's width fits its text.
const gui::FontSelection TAB_FONT{15.5f, gui::FontFamily::proportional()};

// Copies the text, so the view has to live only for this call.
gui::Label text_label(std::string_view text, float size, gui::Color colour) {
    return gui::Label(gui::RichText(std::string(text)).size(size).color(colour));
}

}  // namespace

void section_title(gui::Ui& ui, std::string_view text) {
    ui.add_space(10);
    ui.add(text_label(text, 16, palette(ui.ctx())[Text]).wrap(false));
    ui.add_space(4);
}

// The label goes in from the left, then a nested right-to-left layout takes the remaining width,
// which puts the control at the right edge. A callback that adds several widgets must add the
// rightmost one first.
void setting_row(gui::Ui& ui, std::string_view label, const std::function<void(gui::Ui&)>& control) {
    const Palette pal = palette(ui.ctx());
    ui.allocate_ui_with_layout({ui.available_width(), 32}, gui::Layout::left_to_right(gui::Align::Center),
                               [&](gui::Ui& row) {
                                   row.set_min_height(32);
                                   row.add(text_label(label, 15, pal[Text]).wrap(false));
                                   row.with_layout(gui::Layout::right_to_left(gui::Align::Center), control);
                               });
}

void description(gui::Ui& ui, std::string_view text, float size, float space_after) {
    ui.add(text_label(text, size, palette(ui.ctx())[Muted]));
    ui.add_space(space_after);
}

// Runs on every click, also on the tab already chosen, so clicking Personalization or Account
// again asks for its data again. The other tabs only switch.
void select_tab(app::App& app, app::Modal::Settings& window, app::SettingsTab tab) {
    app.settings_tab = tab;
    if (tab == app::SettingsTab::Personalization) {
        // No task has finished here: the Done message is sent directly because handling it is what
        // starts the reload, as the sidebar does for its notes.
        app.handle_message(app::AppMessage{app::AppMessage::Done{app::ReloadKind::Memories}});
    } else if (tab == app::SettingsTab::Account) {
        app.spawn_api_task([&](api::Client c) { return window.form.api_key_request.watch(app::load_api_key_task(std::move(c))); });
    }
}

void tab_list(app::App& app, app::Modal::Settings& window, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    for (const auto& tab : tab_infos()) {
        const bool selected = app.settings_tab == tab.id;
        // This first layout serves only to measure, since the final colour depends on hovering,
        // which is known once the space is allocated. The text starts 38 points in and has 12
        // after it, so a label 60 points wide makes a tab of 110. The 17-point icon, centred at
        // 21, spans 12.5 to 29.5 and clears the text.
        auto label = ui.painter().layout_no_wrap(std::string(tab.label), TAB_FONT, pal[Text]);
        const gui::Rect rect = ui.allocate_space({label->size.x + 38 + 12, 36});
        // The id comes from the tab's enum value, not its position, so it stays the same from
        // frame to frame and when the table is reordered.
        const gui::Response response =
            ui.interact_with_role(rect, ui.make_persistent_id(std::pair<std::string_view, int>("settings_tab", int(tab.id))),
                                  gui::Sense::click_only(), gui::WidgetRole::SelectableLabel, std::string(tab.label), selected);
        // Painted before the icon and the text, which would otherwise lie under the fill.
        // Selection is tested first, so the chosen tab keeps its own fill under the pointer.
        if (selected) {
            ui.painter().rect_filled(rect, kestrine::CornerRadius::same(12), pal[ToastFill]);
        } else if (response.hovered()) {
            ui.painter().rect_filled(rect, kestrine::CornerRadius::same(12), pal[Raised]);
        }
        const gui::Color ink = selected || response.hovered() ? pal[Text] : pal[Muted];
        icons::draw_icon(ui, tab.icon, gui::rect_from_center_size({rect.min.x + 21, rect.center().y}, {17, 17}), ink);
        auto text = ui.painter().layout_no_wrap(std::string(tab.label), TAB_FONT, ink);
        ui.painter().galley({rect.min.x + 38, rect.center().y - text->size.y / 2}, text, ink);
        // This tab is already painted with its old look, so its highlight follows in the next
        // frame.
        if (response.clicked()) select_tab(app, window, tab.id);
    }
}

// Sets the row spacing first so that it holds for whichever tab is drawn. Only the Account and
// Data Controls tabs receive `open`, so only they can close the window from inside.
void tab_body(app::App& app, app::Modal::Settings& window, bool& open, gui::Ui& ui) {
    ui.spacing_mut().item_spacing.y = 4;
    switch (app.settings_tab) {
        case app::SettingsTab::General: return general_tab(app, ui);
        case app::SettingsTab::Interface: return interface_tab(app, ui);
        case app::SettingsTab::Keyboard: return keyboard_tab(ui);
        case app::SettingsTab::Personalization: return personalization_tab(app, window.form, ui);
        case app::SettingsTab::Account: return account_tab(app, window.form, open, ui);
        case app::SettingsTab::DataControls: return data_controls_tab(app, open, ui);
        case app::SettingsTab::About: return about_tab(app, ui);
    }
}

void save_settings(app::App& app) {
    // Read before save_user_settings runs, because that call may change the flag, and the choice
    // of toast at the end needs the state from before.
    const bool to_server = app.user_settings_changed && app.client;
    app.save_user_settings();
    // A failure already on show is said again: the button asked for this save.
    const bool reported = app.config_save_problem.has_value();
    // On a first failure `reported` is false and no toast is added here; on a second one the
    // reason is shown again. That relies on config_save_problem still holding a value after a
    // failed save. The early return also keeps the success toast away.
    if (!app.save_config()) {
        if (reported) app.push_toast(app::ToastKind::Warning, "Could not save the settings: " + *app.config_save_problem);
        return;
    }
    // The server's answer reports the rest; only the file is known to be saved now.
    if (!to_server) app.push_toast(app::ToastKind::Success, "Settings saved successfully!");
}

void show(app::App& app, app::Modal::Settings& window, gui::Ui& ui, bool& open) {
    const gui::Rect screen = ui.ctx().screen_rect();
    // On a screen 1000 points high this is 850, of which the tab's scroll area may use 770; the
    // other 80 are left for the title and the gaps.
    const float height = body_height(screen.height());

    // As tall as a tab, so the strip's scroll area does not cut the tabs.
    ui.allocate_ui_with_layout({ui.available_width(), 36}, gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& row) {
        row.spacing_mut().item_spacing.x = 4;
        // A narrow window hides the last tabs: the wheel brings them in.
        gui::ScrollArea::horizontal()
            .id_salt(gui::Id::make("settings_tabs"))
            .wheel_scrolls_sideways(true)
            .max_width(std::max(row.available_width() - 40, 0.0f))
            .show(row, [&](gui::Ui& strip) {
                strip.with_layout(gui::Layout::left_to_right(gui::Align::Center),
                                  [&](gui::Ui& tabs) { tab_list(app, window, tabs); });
            });
        // The strip left 40 points of the row free for this 30-point button. In a row narrower
        // than that the strip's width stops at 0 instead of turning negative.
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
            // Closes without calling save_settings; the rest of the window is still drawn in this
            // frame.
            if (icons::icon_button(right, IconKind::Close, "Close", std::nullopt, 30).clicked()) open = false;
        });
    });
    ui.add_space(14);

    ui.vertical([&](gui::Ui& lower) {
        // Keeps the window from changing height when a short tab follows a long one.
        lower.set_min_height(height);
        gui::Frame::none().set_inner_margin({10, 6, 0, 0}).show(lower, [&](gui::Ui& body) {
            body.add(gui::Label(gui::RichText(std::string(tab_label(app.settings_tab))).size(17).strong()).wrap(false));
            body.add_space(12);
            gui::ScrollArea::vertical()
                .id_salt(gui::Id::make("settings_body"))
                .max_height(body_scroll_height(height))
                .auto_shrink(false, true)
                .show(body, [&](gui::Ui& content) {
                    // The bar floats over the right edge: the rows end before it, so it
                    // never covers a switch or a combo box.
                    const float bar = content.spacing().scroll.bar_width;
                    gui::Frame::none().set_inner_margin({0, bar, 0, 0}).show(content, [&](gui::Ui& rows) {
                        tab_body(app, window, open, rows);
                    });
                });
        });
        // Outside the scroll area, so Save stays in place while the tab's rows scroll.
        lower.allocate_ui_with_layout({lower.available_width(), 0}, gui::Layout::right_to_left(gui::Align::Center),
                                      [&](gui::Ui& row) {
                                          if (primary_button(row, "Save").clicked()) {
                                              // Returns no result, so the window closes even when
                                              // the file could not be written; the toasts carry
                                              // the outcome.
                                              save_settings(app);
                                              open = false;
                                          }
                                      });
    });
}

}  // namespace corvane::ui::settings
