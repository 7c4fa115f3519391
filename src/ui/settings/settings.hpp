#pragma once
// The settings window: a strip of seven tabs, the selected tab's body, a
// close button and "Save". It is the body of the Settings dialog, drawn by the
// modal layer every frame while that dialog is open; `open` goes false when
// the window closes itself (close button, Save, and some tab actions).

#include "src/app/app.hpp"
#include "src/app/modal.hpp"

#include "gui/ui.hpp"

#include <functional>
#include <string_view>

namespace corvane::ui::settings {

void show(app::App& app, app::Modal::Settings& window, gui::Ui& ui, bool& open);
void tab_list(app::App& app, app::Modal::Settings& window, gui::Ui& ui);
void tab_body(app::App& app, app::Modal::Settings& window, bool& open, gui::Ui& ui);

// Building blocks of every tab.
void section_title(gui::Ui& ui, std::string_view text);
// The label at the left; the control draws at the right edge, extending leftwards.
void setting_row(gui::Ui& ui, std::string_view label, const std::function<void(gui::Ui&)>& control);
// A muted line under a row, then `space_after` points.
void description(gui::Ui& ui, std::string_view text, float size = 13.5f, float space_after = 10);

// The tab bodies.
void general_tab(app::App& app, gui::Ui& ui);
void interface_tab(app::App& app, gui::Ui& ui);
void keyboard_tab(gui::Ui& ui);
void personalization_tab(app::App& app, app::SettingsForm& form, gui::Ui& ui);
void account_tab(app::App& app, app::SettingsForm& form, bool& open, gui::Ui& ui);
void data_controls_tab(app::App& app, bool& open, gui::Ui& ui);
void about_tab(app::App& app, gui::Ui& ui);

// What the tab strip does on a click, also on the tab already selected.
void select_tab(app::App& app, app::Modal::Settings& window, app::SettingsTab tab);
// Save: sends the server-side settings when they changed and writes config.json.
void save_settings(app::App& app);

}  // namespace corvane::ui::settings
