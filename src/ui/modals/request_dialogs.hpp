#pragma once
// The dialog of the one server call that waits for the user (App::server_request):
// a line of text ("input" and any unknown kind), a yes or no ("confirmation"),
// or questions with ready-made options ("request:user_input"). It lies above
// every other dialog, ignores Escape and backdrop clicks, and ends only with an
// answer, handed to App::answer_server_request, or when the App ends the call.

#include "src/app/app.hpp"
#include "src/ui/frame/palette.hpp"

#include "gui/context.hpp"
#include "gui/types.hpp"
#include "gui/ui.hpp"

#include <map>
#include <optional>
#include <string_view>
#include <string>

namespace corvane::ui::modals {

// The fixed identity of the request window.
gui::Id request_window_id();

// Draws the pending request, if any, and passes the user's answer on.
void request_dialog_host(app::App& app, gui::Context& ctx);

// The body for the request's kind at the App clock `now`; writes at most one
// answer into `result`.
void request_dialog(gui::Ui& ui, app::ServerRequest& request, const Palette& pal, double now,
                    std::optional<json::Value>& result);

// The parts of the body.
void question_body(gui::Ui& ui, const json::Value& questions, std::map<std::string, json::Value>& answers,
                   std::map<std::string, std::string>& other_texts, bool allow_other, const Palette& pal);
void question_option_row(gui::Ui& ui, const std::string& label, const std::string& description, gui::Color muted,
                         gui::Color text);
void confirm_buttons(gui::Ui& ui, std::optional<json::Value>& result);
// `entered`: Enter was pressed in the field this frame.
void input_buttons(gui::Ui& ui, const std::string& text, bool entered, std::optional<json::Value>& result);
void question_buttons(gui::Ui& ui, bool complete, const std::map<std::string, json::Value>& answers,
                      std::optional<json::Value>& result);

// Whole seconds left of `limit` at `now`, never below zero.
uint64_t seconds_left(double limit, double arrived_at, double now);
// "{minutes}:{seconds:02}".
std::string countdown_text(uint64_t seconds);

// Every question with a string id has an answer (true without questions).
bool questions_complete(const json::Value& questions, const std::map<std::string, json::Value>& answers);
// The answer a click on option `index` stores.
json::Value option_answer(size_t index, const std::string& label, const std::string& description);
// What typing into a question's "Other" field does to its answer.
void apply_other_text(std::map<std::string, json::Value>& answers, const std::string& id, std::string_view text);

}  // namespace corvane::ui::modals
