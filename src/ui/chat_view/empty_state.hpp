#pragma once
// The chat before its first message: a holiday greeting in season, the chosen
// models with their avatars and name, the composer, and up to three of the
// server's prompt suggestions, chosen once per chat.

#include "src/app/rules/json_lists.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

// Up to three suggestions, ordered by their keys for this chat.
std::vector<app::PromptSuggestion> prompt_suggestions(const std::vector<app::PromptSuggestion>& all,
                                                      std::string_view local_id);

// "Select a model", the model's name, or "{first} +{others}".
std::string model_header_title(const std::vector<std::string>& names);
// The title's font size for `allowed` points of room: 30, shrunk to no less than 18.
float fitted_title_size(float width_at_30, float allowed);

// The composer as the empty chat shows it; returns true when it asked to send.
using ComposerSlot = std::function<bool(gui::Ui&, float width)>;

void empty_state(gui::Ui& ui, app::App& app, float width, const ChatPalette& pal, ChatViewActions& actions,
                 const ComposerSlot& composer);

}  // namespace corvane::ui::chat_view
