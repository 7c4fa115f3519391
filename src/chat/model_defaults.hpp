#pragma once
// Which models a new chat or a code session starts with, how a model id is
// shown, and which models match a picker's search text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/api/workspace_records.hpp"
#include "src/core/json.hpp"

namespace corvane::chat {

// True when the model's info holds the bool true at /meta/hidden.
bool is_hidden_model(const api::Model& model);

// The models of a new chat: the user's "/ui/models" (when it is a non-empty
// list of texts) or else the server's defaults, kept when loaded; failing
// that, the first visible model.
std::vector<std::string> default_chat_models(const std::vector<api::Model>& models, const json::Value& user_settings,
                                             const std::vector<std::string>& server_default_models);

// The model a code session uses when it has none of its own.
std::optional<std::string> default_code_model(const std::optional<std::string>& code_model,
                                              const std::vector<std::string>& selected_models,
                                              const std::vector<api::Model>& models, const json::Value& user_settings,
                                              const std::vector<std::string>& server_default_models);

// The name of the first loaded model with that id, or the id itself.
std::string model_display_name(const std::vector<api::Model>& models, std::string_view model_id);

}  // namespace corvane::chat

namespace corvane::app {

// True when the search text is empty or the lower-cased id or name (the id
// when the name is empty) contains it; the caller lower-cases the search.
bool model_matches_search(std::string_view search, const api::Model& model);

}  // namespace corvane::app
