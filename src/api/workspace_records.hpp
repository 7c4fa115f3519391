#pragma once
// Folders, prompts, tools, knowledge bases, memories, notes, models and the
// admin user rows. Five are read from answer text like the chat records;
// Knowledge, UserRow and Model are read from an already parsed value, because
// their list sits inside the answer ("items", "users", "data") or is the
// answer itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/api/read.hpp"
#include "src/core/error.hpp"
#include "src/core/json.hpp"

namespace corvane::api {

struct Folder {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;  // none at the top level
    bool is_expanded = false;
};

struct Prompt {
    std::optional<std::string> id;  // update and delete need it
    std::string command;
    std::string name;
    std::string content;
};

struct Tool {
    std::string id;
    std::string name;
    std::optional<json::Value> meta;
};

struct Knowledge {
    std::string id;
    std::string name;
    std::string description;
    std::int64_t updated_at = 0;
};

struct Memory {
    std::string id;
    std::string content;
    std::int64_t updated_at = 0;
};

struct Note {
    std::string id;
    std::string title;
    std::optional<json::Value> data;  // markdown text at /content/md
    std::int64_t updated_at = 0;      // nanoseconds since the Unix epoch
};

struct Model {
    std::string id;
    std::string name;
    std::string owned_by;
    std::optional<json::Value> info;
    std::optional<json::Value> meta;
    std::optional<std::uint64_t> context_length;  // tokens
};

struct UserRow {
    std::string id;
    std::string name;
    std::string email;
    std::string role;  // "pending", "user" or "admin"
    std::optional<std::string> profile_image_url;  // as the server stores it
    std::int64_t last_active_at = 0;  // Unix seconds
    std::int64_t created_at = 0;      // Unix seconds
};

// One record from a parsed value: an object by key, an array by position.
Result<Knowledge> knowledge_from_value(const json::Value& v);
Result<UserRow> user_from_value(const json::Value& v);
Result<Model> model_from_value(const json::Value& v);

// The list inside a parsed answer: the array under "items" / "users" /
// "data" when the answer is an object holding that key, else the answer.
Result<std::vector<Knowledge>> knowledge_list_from_value(const json::Value& answer);
Result<std::vector<UserRow>> user_list_from_value(const json::Value& answer);
Result<std::vector<Model>> model_list_from_value(const json::Value& answer);

template <>
struct JsonReader<std::vector<Folder>> {
    static Result<std::vector<Folder>> read(std::string_view text);
};
template <>
struct JsonReader<std::vector<Prompt>> {
    static Result<std::vector<Prompt>> read(std::string_view text);
};
template <>
struct JsonReader<std::vector<Tool>> {
    static Result<std::vector<Tool>> read(std::string_view text);
};
template <>
struct JsonReader<std::vector<Memory>> {
    static Result<std::vector<Memory>> read(std::string_view text);
};
template <>
struct JsonReader<std::vector<Note>> {
    static Result<std::vector<Note>> read(std::string_view text);
};
template <>
struct JsonReader<Note> {
    static Result<Note> read(std::string_view text);
};

// The three lists read through a parsed value. A repeated key in the answer
// keeps its last occurrence; malformed JSON fails before any record is read.
template <>
struct JsonReader<std::vector<Knowledge>> {
    static Result<std::vector<Knowledge>> read(std::string_view text);
};
template <>
struct JsonReader<std::vector<UserRow>> {
    static Result<std::vector<UserRow>> read(std::string_view text);
};
template <>
struct JsonReader<std::vector<Model>> {
    static Result<std::vector<Model>> read(std::string_view text);
};

}  // namespace corvane::api
