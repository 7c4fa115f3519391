/*
 * Builds quoted text, model name lists and relaunch arguments, and supplies the matching test and
 * per-record fields that the workspace list template in the header combines into a search.
 */
#include "src/app/rules/list_building.hpp"

#include <fmt/core.h>

namespace corvane::app {

std::vector<std::string> quote_lines(std::string_view text) {
    std::vector<std::string> quoted;
    for (std::string_view line : core::split_lines(text)) {
        // The text "a", an empty line, "b" becomes "> a", ">", "> b", so the blank line stays
        // inside the quote.
        quoted.push_back(line.empty() ? std::string(">") : "> " + std::string(line));
    }
    return quoted;
}

std::vector<std::string> collect_models_without_vision(const std::vector<std::string>& ids,
                                                       const std::vector<api::Model>& models) {
    // The third argument selects the header's template; without it the call would resolve to this
    // function again and recurse without end.
    return collect_models_without_vision(ids, models,
                                         [](const api::Model& m) { return api::model_has_capability(m, "vision"); });
}

std::vector<std::string> collect_relaunch_args(const std::vector<std::string>& args) {
    // With no arguments, begin() + 1 would step past the end.
    if (args.empty()) return {};
    return std::vector<std::string>(args.begin() + 1, args.end());
}

}  // namespace corvane::app

namespace corvane::ui::workspace {

bool matches_query(std::string_view search, std::string_view field) {
    if (search.empty()) return true;
    return core::to_lower_full(field).find(core::to_lower_full(search)) != std::string::npos;
}

// The views point into the record's own strings, so they must not outlive it.
std::vector<std::string_view> search_fields(const api::Note& note) { return {note.title}; }
std::vector<std::string_view> search_fields(const api::Tool& tool) { return {tool.name}; }
std::vector<std::string_view> search_fields(const api::Model& model) {
    return {model.name.empty() ? std::string_view(model.id) : std::string_view(model.name), model.id};
}
std::vector<std::string_view> search_fields(const api::Prompt& prompt) { return {prompt.name, prompt.command}; }
std::vector<std::string_view> search_fields(const api::Knowledge& knowledge) { return {knowledge.name}; }

}  // namespace corvane::ui::workspace

