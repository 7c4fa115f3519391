#pragma once
// Small pure readers of facts in the server's records, and text encoders.
// None of them fails: missing or odd data gives the documented fallback.

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/api/workspace_records.hpp"
#include "src/core/json.hpp"

namespace corvane::api {

// [SECTION] Model metadata

// The first non-negative integer among info /params/num_ctx, meta "n_ctx" and
// the record's context_length; a chosen 0 means unknown.
std::optional<std::uint64_t> model_context_length(const Model& model);
// The boolean at info /meta/capabilities/{name}; true when that is missing.
bool model_has_capability(const Model& model, std::string_view name);
// info /meta/toolIds as texts; empty unless it is an array of strings only.
std::vector<std::string> model_tool_ids(const Model& model);
// info /meta/defaultFeatureIds, read like model_tool_ids.
std::vector<std::string> model_default_feature_ids(const Model& model);

// [SECTION] Other records

// The "description" string of the tool's meta object, else "".
std::string json_description(const Tool& tool);
// The "call_id" of every "function_call_output" item of a message's output.
std::set<std::string> find_function_call_outputs(const json::Value::array_t& output);
std::set<std::string> find_function_call_outputs(const json::Value& output);
// The string "text" of each object element of a content array; other
// elements are skipped.
std::vector<std::string> collect_content_texts(const json::Value& parts);

// [SECTION] Texts

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);
// Every byte but ASCII letters, digits and "-._~" becomes "%XX".
std::string percent_encode(std::string_view text);
// A title made fit for a file name: path separators, characters other systems
// refuse (\ : * ? " < > |), controls, format characters, separators other than
// the blank and invalid bytes become "_"; letters, digits, emoji and signs stay.
// Cut at FILE_STEM_MAX_BYTES on a character boundary, so that a name built
// around it (prefix, extension, " (2)", a temporary file's marks) fits the
// file system's 255 bytes.
inline constexpr size_t FILE_STEM_MAX_BYTES = 200;
std::string safe_file_stem(std::string_view text);
// Names lower-cased with the full Unicode mapping, then compared byte by byte
// (a prefix first); the folders by their names.
std::strong_ordering cmp_name_ci(std::string_view a, std::string_view b);
std::strong_ordering cmp_name_ci(const Folder& a, const Folder& b);

}  // namespace corvane::api

namespace corvane::app {

// Output items of type "function_call_output" by their string "call_id"; a
// later item replaces an earlier one with the same id. An App rule kept with
// the api's record readers because the chat tree, below the App, reads a
// reply's outputs with it.
std::map<std::string, const json::Value*, std::less<>> collect_call_ids(const json::Value::array_t& output);
std::map<std::string, const json::Value*, std::less<>> collect_call_ids(const json::Value& output);

}  // namespace corvane::app
