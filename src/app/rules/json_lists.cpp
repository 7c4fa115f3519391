/*
 * Turns suggestion JSON into cards and narrows model lists to what a picker shows. Entries that
 * don't qualify are dropped without an error, and the rest keep their input order.
 */
#include "src/app/rules/json_lists.hpp"

#include "src/chat/model_defaults.hpp"
#include "src/core/text.hpp"

namespace corvane::app {

std::optional<PromptSuggestion> json_content_or_title(const json::Value& value) {
    const std::string* content = core::string_member(value, "content");
    if (!content) return std::nullopt;
    auto title = value.find("title");
    const std::vector<std::string> titles =
        title != value.end() ? core::collect_array_strings(*title) : std::vector<std::string>{};
    PromptSuggestion s;
    s.content = *content;
    // A title array of "Plan" and "a trip" fills title and subtitle; "Plan" alone leaves the
    // subtitle empty, and a missing or empty array makes the content double as title.
    s.title = titles.empty() ? *content : titles[0];
    if (titles.size() > 1) s.subtitle = titles[1];
    return s;
}

std::vector<PromptSuggestion> collect_prompt_suggestions(const json::Value& suggestions) {
    std::vector<PromptSuggestion> out;
    const auto* items = core::array_elements(suggestions);
    // A value without an element list gives the same empty result as an empty array, so callers
    // can't tell them apart.
    if (!items) return out;
    for (const auto& item : *items) {
        if (auto suggestion = json_content_or_title(item)) out.push_back(std::move(*suggestion));
    }
    return out;
}

std::vector<api::Model> collect_visible_models(const std::vector<api::Model>& models, std::string_view search) {
    std::vector<api::Model> out;
    for (const auto& model : models) {
        if (!chat::is_hidden_model(model) && model_matches_search(search, model)) out.push_back(model);
    }
    return out;
}

std::vector<api::Model> collect_visible_code_models(const std::vector<api::Model>& models, std::string_view search) {
    return collect_visible_models(models, search);
}

}  // namespace corvane::app
