#pragma once
// Collectors that walk a JSON array from the server and keep the elements
// that match their rule. Elements that do not match are skipped, never an
// error; a value that is not an array gives an empty list.

#include <string>
#include <string_view>
#include <vector>

#include "src/api/workspace_records.hpp"
#include "src/core/json.hpp"

namespace corvane::app {

// One suggestion card of an empty chat.
struct PromptSuggestion {
    std::string title;
    std::string subtitle;  // may be empty
    std::string content;   // what the card puts into the composer
    friend bool operator==(const PromptSuggestion&, const PromptSuggestion&) = default;
};

// The string "name" of each object (the chat-tags answer).
std::vector<std::string> collect_tag_names(const json::Value& tags);
// Each string, and the string "name" of each object (a chat object's "tags").
std::vector<std::string> collect_string_array(const json::Value& tags);
// The string "url" of each image entry of a message's "files".
std::vector<std::string> collect_image_urls(const json::Value& files);
// Each string, and the string "text" of each object (content given as parts).
std::vector<std::string> collect_text_parts(const json::Value& parts);
// The pieces between commas, trimmed, without empty ones.
std::vector<std::string> split_comma_list(std::string_view text);
// Suggestions from objects with a string "content"; title and subtitle are
// the first two strings of "title", else the content and nothing.
std::vector<PromptSuggestion> collect_prompt_suggestions(const json::Value& suggestions);
// Models that are not hidden (info /meta/hidden true) and whose id or name
// (the id when the name is empty), lower-cased, contains `search`; `search`
// is lower-cased by the caller, and an empty one matches every model.
std::vector<api::Model> collect_visible_models(const std::vector<api::Model>& models, std::string_view search);
std::vector<api::Model> collect_visible_code_models(const std::vector<api::Model>& models, std::string_view search);

}  // namespace corvane::app
