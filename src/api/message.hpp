#pragma once
// One message of the server's chat format: a node of a chat's message tree.
// Keys the client does not read are kept in `extra` and written back
// unchanged, so reading a chat and saving it loses nothing another client
// put there.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/core/error.hpp"
#include "src/core/json.hpp"

namespace corvane::api {

struct Message {
    std::string id;                         // "id"
    std::optional<std::string> parent_id;   // "parentId"; none for a root
    std::vector<std::string> children_ids;  // "childrenIds", oldest first
    std::string role;                       // "role": "user", "assistant" or "system"
    std::string content;                    // "content"
    std::int64_t timestamp = 0;             // "timestamp", Unix seconds
    std::optional<std::string> model;       // "model"
    std::optional<std::string> model_name;  // "modelName"
    std::optional<std::uint64_t> model_idx; // "modelIdx"
    std::vector<std::string> models;        // "models"
    std::vector<json::Value> files;         // "files"
    bool done = true;                       // "done"; a stored message without it is finished
    std::optional<json::Value> error;       // "error"
    std::vector<json::Value> sources;       // "sources"
    std::optional<json::Value> usage;       // "usage"
    std::optional<json::Value> annotation;  // "annotation"
    std::optional<std::string> feedback_id; // "feedbackId"
    std::vector<std::string> follow_ups;    // "followUps"
    std::vector<json::Value> output;        // "output"
    std::vector<json::Value> status_history;  // "statusHistory"
    json::Value::object_t extra;            // every other key, as read

    // Working fields of a streaming reply; never read from or written to JSON.
    std::string raw_text;        // the reply as it arrived, think tags included
    std::string visible_text;    // the text outside the think block
    std::string reasoning_text;  // reasoning that arrived apart from the text
    std::optional<std::chrono::steady_clock::time_point> reasoning_started_at;
    std::optional<std::chrono::steady_clock::time_point> sent_at;  // when the completion was posted
    std::optional<std::uint64_t> reasoning_seconds;

    // The message in the server's format; cannot fail.
    json::Value to_json() const;
};

// Reads a message object; a key whose value breaks its rule fails the whole
// message with the JSON reader's "invalid type" / "invalid value" text.
Result<Message> message_from_value(const json::Value& v);
// The same from a value the caller gives up: texts are moved, not copied. A
// message that does not read leaves the value as it was.
Result<Message> message_from_value(json::Value&& v);

}  // namespace corvane::api
