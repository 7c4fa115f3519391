#pragma once
// The look shared by every screen: the dialog frame, buttons, menu and
// navigation rows, the on/off switch, badges, letter avatars and one-line
// elided text. Each widget draws into the current UI area and returns the
// toolkit's response; none keeps state beyond what the toolkit keeps by id.

#include "src/ui/widgets/icons.hpp"
#include "src/ui/frame/palette.hpp"

#include "gui/frame.hpp"
#include "gui/response.hpp"
#include "gui/text.hpp"
#include "gui/ui.hpp"

#include <functional>
#include <optional>
#include <string>

namespace corvane::app {
class App;
}

namespace corvane::ui {

gui::Frame dialog_frame(const gui::Context& ctx);

// Framed single-line and multi-line edits and the search box; each returns the
// response of its text edit. A field given an id keeps its editing state and
// focus under it.
gui::Response text_field(gui::Ui& ui, std::string& text, const std::string& hint, bool password,
                         std::optional<gui::Id> id = std::nullopt);
gui::Response text_area(gui::Ui& ui, std::string& text, const std::string& hint, size_t rows);
gui::Response search_box(gui::Ui& ui, std::string& text, const std::string& hint, float width);

gui::Response styled_button(gui::Ui& ui, const std::string& label, gui::Color fill, gui::Color text);
gui::Response primary_button(gui::Ui& ui, const std::string& label);
gui::Response secondary_button(gui::Ui& ui, const std::string& label);

gui::Response menu_item(gui::Ui& ui, IconKind icon, const std::string& label,
                        std::optional<gui::Color> colour = std::nullopt);
// A menu entry with an icon, as menu_item draws it, that opens `body` as a submenu
// beside it.
gui::Response submenu_item(gui::Ui& ui, IconKind icon, const std::string& label,
                           const std::function<void(gui::Ui&)>& body, std::optional<float> width = std::nullopt);
gui::Response nav_row(gui::Ui& ui, std::optional<IconKind> icon, const std::string& label, bool selected,
                      float font_size);

gui::Response toggle_switch(gui::Ui& ui, bool& value);
gui::Response badge(gui::Ui& ui, const std::string& label);
gui::Response letter_avatar(gui::Ui& ui, const std::string& name, float size);
// The user's profile picture from the server, a circle size points across; the letter
// avatar until it has been fetched and decoded, and for good when it cannot be.
gui::Response user_avatar(app::App& app, gui::Ui& ui, const std::string& user_id, const std::string& name, float size);

gui::TextJob elided_text_job(const std::string& text, gui::Color colour, float max_width, float font_size);

}  // namespace corvane::ui
