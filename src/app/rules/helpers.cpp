#include "src/app/rules/helpers.hpp"

#include "src/api/record_helpers.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::app {

std::string take_chars(std::string_view text, size_t count) {
    size_t pos = 0;
    for (size_t taken = 0; taken < count && pos < text.size(); ++taken) (void)core::decode_utf8(text, pos);
    return std::string(text.substr(0, pos));
}

std::string percent_encode_id(std::string_view text) { return api::percent_encode(text); }

void image_url_parts(const std::vector<std::string>& data_urls, Json& content) {
    for (const auto& url : data_urls) {
        content.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url}}}});
    }
}

std::map<std::string, Json> collect_call_ids(const Json& output) {
    std::map<std::string, Json> by_id;
    if (!output.is_array()) return by_id;
    for (const Json& item : output) {
        if (!item.is_object()) continue;
        auto type = item.find("type");
        auto call_id = item.find("call_id");
        if (type == item.end() || !type->is_string() || *type != "function_call_output") continue;
        if (call_id == item.end() || !call_id->is_string()) continue;
        by_id[call_id->get<std::string>()] = item;
    }
    return by_id;
}

// Both are the per-element steps of the list collectors, which hold the rules.
std::optional<std::string> json_name_field(const Json& value) {
    auto names = core::collect_tag_names(Json::array({value}));
    if (names.empty()) return std::nullopt;
    return std::move(names.front());
}

std::optional<PromptSuggestion> json_content_or_title(const Json& value) {
    auto suggestions = collect_prompt_suggestions(Json::array({value}));
    if (suggestions.empty()) return std::nullopt;
    return std::move(suggestions.front());
}

std::set<std::string> ids_in_set(const std::vector<std::string>& ids, const std::set<std::string>& reference) {
    std::set<std::string> out;
    for (const auto& id : ids) {
        if (reference.empty() || reference.contains(id)) out.insert(id);
    }
    return out;
}

}  // namespace corvane::app

namespace corvane::ui::modals {

float settings_body_width(float requested, float available) {
    float width = std::min(requested, available - 48.0f);
    return std::round(width * 32.0f) / 32.0f;
}

}  // namespace corvane::ui::modals
