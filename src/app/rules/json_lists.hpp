#pragma once
// The App's own list collectors: the empty chat's suggestion cards and the
// model lists of the pickers. The generic collectors are in src/core.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/api/workspace_records.hpp"
#include "src/core/json.hpp"
#include "src/core/json_lists.hpp"

namespace corvane::app {

// One suggestion card of an empty chat.
struct PromptSuggestion {
    std::string title;
    std::string subtitle;  // may be empty
    std::string content;   // what the card puts into the composer
    friend bool operator==(const PromptSuggestion&, const PromptSuggestion&) = default;
};

// One suggestion from an object with a string "content"; title and subtitle
// are the first two strings of its "title" array, else the content and nothing.
std::optional<PromptSuggestion> json_content_or_title(const json::Value& value);
// Those of each element of the server's list.
std::vector<PromptSuggestion> collect_prompt_suggestions(const json::Value& suggestions);
// Models that are not hidden (info /meta/hidden true) and whose id or name
// (the id when the name is empty), lower-cased, contains `search`; `search`
// is lower-cased by the caller, and an empty one matches every model.
std::vector<api::Model> collect_visible_models(const std::vector<api::Model>& models, std::string_view search);
// The code-mode model picker's list: the same rule.
std::vector<api::Model> collect_visible_code_models(const std::vector<api::Model>& models, std::string_view search);

}  // namespace corvane::app
