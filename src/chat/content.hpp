#pragma once
// Readers of message content values shared across the chat engine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::chat {

using Json = nlohmann::json;

// Parses one JSON document strictly (duplicate keys, nesting deeper than 128
// levels and trailing text are refused); nothing on failure.
std::optional<Json> parse_json(std::string_view text);

// The parsed value, or null when the text does not parse.
Json parse_json_or_null(std::string_view text);

// A JSON text as it is; for a list, its text elements and the "text" texts of
// its object elements joined without separator; anything else gives "".
std::string content_value_text(const Json* value);
inline std::string content_value_text(const Json& value) { return content_value_text(&value); }

// The texts of the "message" items of an output list that are not blank,
// joined with "\n".
// For each object of type "message": the text of its "content", when it is
// not blank; the texts are collected untrimmed.
std::vector<std::string> collect_output_texts(const std::vector<Json>& output);
// Those texts joined with line feeds.
std::string output_text(const std::vector<Json>& items);

// The "url" text of an attachment record.
std::optional<std::string> attachment_url(const Json& record);

// Compact JSON text of a value; never throws (invalid UTF-8 is replaced).
std::string compact_json(const Json& value);
// Pretty JSON text with two-space indentation; never throws.
std::string pretty_json(const Json& value);

// Looks up a key of an object; nullptr when the value is no object or lacks it.
const Json* find_key(const Json& object, std::string_view key);
// The text held under a key, when the value there is a JSON string.
const std::string* find_string(const Json& object, std::string_view key);

}  // namespace corvane::chat
