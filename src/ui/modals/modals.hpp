#pragma once
// The modal layer: draws the one dialog of App::modal each frame above a dimmed
// backdrop, runs its body, and empties the slot when it closes (Escape, a click
// on the backdrop, the title row's Close, Cancel, or the end of its action).
// Screens open a dialog only by writing the slot (see src/app/modal.hpp); the
// body functions below are called by the layer alone.

#include "src/api/workspace_records.hpp"
#include "src/app/modal.hpp"

#include "gui/context.hpp"
#include "gui/modal.hpp"
#include "gui/response.hpp"
#include "gui/ui.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::modals {

// Draws the dialog in the slot; called once per frame after the central panel.
void show(app::App& app, gui::Context& ctx);

// Called before the panels are drawn: a dialog or server question that is
// showing this frame (opened by a shortcut of this very frame too) takes the
// keyboard at once, so nothing typed in its first frame reaches a field behind.
void claim_keyboard(const app::App& app, gui::Context& ctx);

// The title row: the title at 17 points and a Close button that clears `open`.
void dialog_header(gui::Ui& ui, std::string_view title, bool& open);
// The button row, right to left: the confirm button (red with `danger`), then
// "Cancel", which clears `open`. True in the frame the confirm button was clicked.
bool dialog_buttons(gui::Ui& ui, std::string_view confirm, bool danger, bool& open);
// The same row with the confirm button greyed out and deaf while `enabled` is false.
bool dialog_buttons(gui::Ui& ui, std::string_view confirm, bool danger, bool& open, bool enabled);

// For a question without a field, asked before anything of the dialog is drawn: true
// when Enter confirms it in this frame (the key is then taken, so no button of the
// dialog sees it). Not in the dialog's first frame, whose Enter was meant for what was
// there before, nor while Tab has put the focus on a button, which Enter then presses.
bool enter_confirms(gui::Ui& ui);

// A widget drawn by a function, for Ui::add_enabled.
template <class F>
struct Drawn {
    F draw;
    gui::Response ui(gui::Ui& ui) { return draw(ui); }
};
template <class F>
Drawn(F) -> Drawn<F>;

// The dialog window over the whole screen: black backdrop (alpha 150 dark, 110 light),
// the dialog frame, in the middle above everything else.
gui::Modal modal_window(const gui::Context& ctx, gui::Id id);

// The window of each dialog: its fixed identity and its width on a screen this wide.
gui::Id window_id(const app::Modal& modal);
float window_width(const app::Modal& modal, float screen_width);
// A body's own width: the window width, but never closer than 24 points to the screen edges.
float body_width(float window_width, float screen_width);

// Names of the parent folder and its ancestors, outermost first, joined by " / ";
// at most the 33 innermost names, safe from loops. Absent without a parent id;
// empty when the parent is not in the list.
std::optional<std::string> parent_path(const std::vector<api::Folder>& folders,
                                       const std::optional<std::string>& parent_id);

// A single-line field that gives up focus to Enter was submitted this frame.
bool entered(const gui::Response& field, const gui::Ui& ui);
// A framed single-line field that holds the keyboard focus in every frame, from
// its first frame on (typed keys of that frame included).
gui::Response focused_field(gui::Ui& ui, std::string& text, const std::string& hint, gui::Id id);
// A text cut to one line of at most `max_width` points with "…", hostile
// characters removed (see sidebar::display_text).
void one_line_label(gui::Ui& ui, std::string_view text, gui::Color colour, float max_width, float font_size);

// Dialog bodies: the drawing area, the App, the window width, the open flag and
// the variant's data.
void settings_body(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::Settings& window);
void shortcuts_dialog(gui::Ui& ui, app::App& app, float width, bool& open);

}  // namespace corvane::ui::modals
