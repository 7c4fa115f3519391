#pragma once
// One open chat: its identity on the server, its settings and its messages,
// which form a tree in the server's chat format.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/api/message.hpp"
#include "src/api/records.hpp"
#include "src/core/json.hpp"

namespace corvane::chat {

using api::Message;
using Json = json::Value;

// The error given to a finished reply that came back empty.
inline constexpr std::string_view kEmptyReplyError =
    "This reply is empty \u2014 it was interrupted before it finished (the connection or the server dropped it). "
    "Regenerate to try again.";

// Walks along parent links stop after this many messages.
inline constexpr size_t kMaxPathLength = 100000;

struct ChatState {
    std::string local_id;                   // new UUID for a chat started here, else the server id
    std::string title;                      // "New Chat" for a new chat
    std::vector<std::string> models;        // model ids of the chat
    std::vector<std::string> tags;
    std::vector<Json> files;                // attachment records of the chat
    std::vector<Json> tasks;                // the server's task list of the chat
    std::optional<std::string> id;          // server id; absent until the chat exists there
    std::optional<std::string> current_id;  // leaf of the branch that is shown
    std::optional<std::string> folder_id;
    std::unordered_map<std::string, Message> messages;  // every message, by id
    Json::object_t params;                  // model parameters ("system", "temperature" ...)
    int64_t timestamp = 0;                  // creation time, milliseconds since the Unix epoch
    Json::object_t extra;                   // keys of the chat object not read here
    // History entries that did not read as messages, kept as they came so
    // that saving the chat writes them back unchanged.
    Json::object_t unreadable_messages;
    bool pinned = false;
    bool temporary = false;                 // never created or saved on the server

    // A new, empty, non-temporary chat.
    static ChatState create(std::vector<std::string> models);
    // The state of a chat read from the server.
    static ChatState from_chat_object(const api::ChatRecord& record);
    // The same, moving the chat object out of the record (a long chat's
    // megabytes are not copied); the record keeps its other fields.
    static ChatState take_chat_object(api::ChatRecord& record);
    // The chat object to save or create.
    Json to_chat_object() const;

    // Adds (or replaces) a message and links it under its parent; returns its
    // id. The current message is left to the caller.
    std::string insert_message(Message message);
    // Ids from the root down to the message, root first.
    std::vector<std::string> path_to(const std::optional<std::string>& id) const;
    // The leaf reached by always taking the newest child.
    std::string latest_leaf(const std::string& id) const;
    // The message and its siblings (the roots for a root or unknown message).
    std::vector<std::string> siblings_of(const std::string& id) const;
    // One reply per model below a message, when several models answered.
    std::optional<std::vector<std::string>> model_reply_ids(const std::string& id) const;
    // Gives finished replies that came back empty an explanatory error.
    void mark_empty_replies();
};

// A finished message with a new id, the current time and the given parent.
Message new_message(std::string role, std::string content, std::optional<std::string> parent);

// The text of a message's error, when it has one.
std::optional<std::string> error_text(const Message& message);

// The message without reply markup, trimmed: its output text when that is
// not blank, otherwise the text blocks of its content.
std::string plain_text(const Message& message);

}  // namespace corvane::chat
