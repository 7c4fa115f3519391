#pragma once
// The chat-controls side panel: the open chat's own system prompt, thinking
// options, sampling parameters and tags. Everything it edits lives in the
// current chat; the engine sends the params with the chat's next request.

#include "src/ui/chat_view/view_actions.hpp"

#include "src/core/json.hpp"

#include "gui/ui.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

// The prompt text the panel shows: "system" when it is a string, else empty.
std::string system_prompt_text(const json::Value::object_t& params);
// Stores an edited prompt; an emptied box keeps "system" as "".
void store_system_prompt(json::Value::object_t& params, std::string text);

void controls_header(gui::Ui& ui, app::App& app);
void controls_close_button(gui::Ui& ui, app::App& app);
void chat_controls(gui::Ui& ui, app::App& app, const ChatPalette& pal);
void tag_chips(gui::Ui& ui, const std::vector<std::string>& tags, const ChatPalette& pal,
               std::optional<std::string>& removed);
void tag_chip(gui::Ui& ui, const std::string& tag, std::optional<std::string>& removed);

}  // namespace corvane::ui::chat_view
