/*
 * Chooses the model ids that a new chat or a code session starts from by falling through ordered
 * choices, and answers a picker's questions about names and search hits. The code-session choice
 * ends in default_chat_models, which filters configured ids against the loaded models before it
 * looks for one that isn't hidden. No state is kept: each function works from the lists and
 * settings passed in.
 */
#include "src/chat/model_defaults.hpp"

#include <algorithm>

#include "src/chat/list_rules.hpp"
#include "src/core/text.hpp"

namespace corvane::chat {

namespace {

bool is_loaded(const std::vector<api::Model>& models, std::string_view id) {
    return std::any_of(models.begin(), models.end(), [&](const api::Model& m) { return m.id == id; });
}

// "/ui/models" when it is a non-empty list made only of texts.
std::optional<std::vector<std::string>> user_models(const json::Value& user_settings) {
    const json::Value* list = json::pointer(user_settings, "/ui/models");
    if (!list || !list->is_array() || list->empty()) return std::nullopt;
    std::vector<std::string> ids;
    for (const json::Value& element : *list) {
        // One element that isn't a text rejects the whole list, so the server's defaults apply
        // rather than part of the user's choice.
        if (!element.is_string()) return std::nullopt;
        ids.push_back(element.get<std::string>());
    }
    return ids;
}

}  // namespace

bool is_hidden_model(const api::Model& model) {
    if (!model.info) return false;
    const json::Value* hidden = json::pointer(*model.info, "/meta/hidden");
    return hidden && hidden->is_boolean() && hidden->get<bool>();
}

std::vector<std::string> default_chat_models(const std::vector<api::Model>& models, const json::Value& user_settings,
                                             const std::vector<std::string>& server_default_models) {
    std::vector<std::string> kept = user_models(user_settings).value_or(server_default_models);
    // The source is picked before the filtering: a user list whose models are all unloaded leads
    // to the first visible model below, not to the server's defaults.
    app::retain_known_model_ids(kept, models);
    if (!kept.empty()) return kept;
    for (const api::Model& model : models) {
        if (!is_hidden_model(model)) return {model.id};
    }
    return {};
}

std::optional<std::string> default_code_model(const std::optional<std::string>& code_model,
                                              const std::vector<std::string>& selected_models,
                                              const std::vector<api::Model>& models, const json::Value& user_settings,
                                              const std::vector<std::string>& server_default_models) {
    // An empty id names no model: the next choice is taken instead.
    if (code_model && is_loaded(models, *code_model)) return code_model;
    // A selection is passed on without the loaded check made above; an empty first id moves on to
    // the defaults.
    if (!selected_models.empty() && !selected_models.front().empty()) return selected_models.front();
    std::vector<std::string> defaults = default_chat_models(models, user_settings, server_default_models);
    if (defaults.empty() || defaults.front().empty()) return std::nullopt;
    return defaults.front();
}

std::string model_display_name(const std::vector<api::Model>& models, std::string_view model_id) {
    for (const api::Model& model : models) {
        if (model.id == model_id) return model.name.empty() ? std::string(model_id) : model.name;
    }
    return std::string(model_id);
}

}  // namespace corvane::chat

namespace corvane::app {

bool model_matches_search(std::string_view search, const api::Model& model) {
    if (search.empty()) return true;
    std::string id = core::to_lower_full(model.id);
    if (id.find(search) != std::string::npos) return true;
    // An unnamed model is tested by its id again, which has already failed to match, so the result
    // is false.
    std::string name = model.name.empty() ? id : core::to_lower_full(model.name);
    return name.find(search) != std::string::npos;
}

}  // namespace corvane::app
