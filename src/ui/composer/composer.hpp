#pragma once
// The chat composer: the chat's task panel, the framed box with attachment
// chips, the text box and its toolbar (the "+" menu, feature switches and
// tools on the left; Send or Stop, dictation, model and effort on the right),
// the saved-prompt list above it while the text is a "/" command, and the
// footer with the version badge. It never sends by itself: it raises the
// frame's send flag and the chat screen sends.

#include "src/ui/chat_view/view_actions.hpp"
#include "src/ui/composer/composer_rules.hpp"

#include "gui/ui.hpp"

#include <string>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

// The text box's id, the same wherever the composer area is drawn.
gui::Id composer_text_box_id();

// "v{version}" at the right of `rect`, centred vertically; takes no space.
void version_badge(gui::Ui& ui, gui::Rect rect, const ChatPalette& pal);

// The composer column, `width` wide; sets `send` when the user asked to send.
void composer(app::App& app, gui::Ui& ui, const ChatPalette& pal, float width, bool& send);

// The framed composer with `hint` as the text box's placeholder; true when the
// user asked to send in this frame.
bool composer_area(app::App& app, gui::Ui& ui, const ChatPalette& pal, const std::string& hint);

// The list of saved prompts above the frame; a click puts the prompt's
// content into the composer and gives it the focus.
void prompt_popup(gui::Ui& ui, const ChatPalette& pal, const std::vector<PromptMatch>& matches, app::App& app);

// The toolbar row under the text box; the composer buttons sit at its right end.
void plus_menu(app::App& app, gui::Ui& ui, const ChatPalette& pal, bool& send);

// Send or Stop, dictation, the model chip and the effort chip, right to left.
void composer_buttons(app::App& app, gui::Ui& ui, const ChatPalette& pal, bool& send);
// The least width the buttons take: the chips without their texts.
float composer_buttons_min_width(const app::App& app, gui::Ui& ui);

// The chat's task list with its header; `open_id` keeps whether it is folded.
void task_panel(gui::Ui& ui, const ChatPalette& pal, const std::vector<json::Value>& tasks, size_t completed,
                bool open, gui::Id open_id);

}  // namespace corvane::ui::chat_view
