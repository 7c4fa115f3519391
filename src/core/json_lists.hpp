#pragma once
// Collectors that walk a JSON array from the server and keep the elements
// that match their rule. Elements that do not match are skipped, never an
// error; a value that is not an array gives an empty list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/json.hpp"

namespace corvane::core {

// The "name" of a value when it is an object whose "name" is a string. An
// App rule kept here with the collector whose per-element step it is.
std::optional<std::string> json_name_field(const json::Value& value);
// The string "name" of each object (the chat-tags answer).
std::vector<std::string> collect_tag_names(const json::Value& tags);
// The elements that are strings; others are skipped (a chat object's "tags", the
// "title" of a prompt suggestion). An App rule kept here: the chat tree, below
// the App, reads its tags with it.
std::vector<std::string> collect_array_strings(const json::Value& array);
// The string "url" of each image entry of a message's "files".
std::vector<std::string> collect_image_urls(const json::Value& files);
// Each string, and the string "text" of each object (content given as parts).
std::vector<std::string> collect_text_parts(const json::Value& parts);
// The pieces between commas, trimmed, without empty ones.
std::vector<std::string> split_comma_list(std::string_view text);

// The string member `key` of an object; null when absent or not a string.
const std::string* string_member(const json::Value& object, const char* key);
// The elements of an array; null for any other value.
const json::Value::array_t* array_elements(const json::Value& value);

}  // namespace corvane::core
