#pragma once
// The model popup of the composer's model chip: a search over the server's
// models, rows that choose the model of the next message or add models to
// compare side by side, and "Set as default", which stores the chosen set in
// the user's settings on the server. The search row and the row drawing also
// serve code mode's model popup.

#include "src/api/workspace_records.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

inline constexpr float MODEL_POPUP_WIDTH = 440;
inline constexpr float MODEL_ROW_HEIGHT = 40;
inline constexpr float MODEL_LIST_MAX_HEIGHT = 380;

// The model's name, or its id when the name is empty.
const std::string& model_label(const api::Model& model);
// The text of /meta/description in the model's info; none when there is none.
std::optional<std::string> model_description(const api::Model& model);

// A row offers its compare button unless it is the only selected model.
bool compare_offered(bool selected, size_t selected_count);
// The compare button: removes every occurrence of a selected id, appends one
// that is not selected.
void toggle_compare(std::vector<std::string>& selected, const std::string& model_id);
// "Set as default": stores the selection under "models" of the "ui" settings
// and sends them; false (and nothing stored) for an empty selection.
bool save_default_models(app::App& app);

// The popup body; the search text lives in the toolkit's memory under `search_id`.
void model_picker(gui::Ui& ui, app::App& app, const ChatPalette& pal, gui::Id search_id);
void model_search_row(gui::Ui& ui, const ChatPalette& pal, std::string& search);
void model_list(gui::Ui& ui, const std::vector<api::Model>& models, app::App& app, const ChatPalette& pal,
                gui::Id search_id);
void set_default_models(gui::Ui& ui, app::App& app, const ChatPalette& pal);

}  // namespace corvane::ui::chat_view

namespace corvane::ui::code_mode {

// Code mode's rows: the same look without the compare button and tooltip; a
// click makes the model code mode's model and saves the settings file.
void model_rows(gui::Ui& ui, const std::vector<api::Model>& models, app::App& app, const chat_view::ChatPalette& pal,
                const std::optional<std::string>& selected, gui::Id search_id);

}  // namespace corvane::ui::code_mode
