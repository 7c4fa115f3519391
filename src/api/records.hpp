#pragma once
// The signed-in user and the chat records, read in one pass from the
// server's answer text (see record_reader.hpp for the reading rules).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/api/read.hpp"
#include "src/core/error.hpp"
#include "src/core/json.hpp"

namespace corvane::api {

// The signed-in user, as sign-in and the session check return it.
struct SessionUser {
    std::string id;
    std::string email;
    std::string name;
    std::string role;  // "pending", "user" or "admin"
    std::string profile_image_url;
    std::string token;  // bearer token of later requests
    std::optional<json::Value> permissions;
};

// One row of a chat list.
struct ChatListItem {
    std::string id;
    std::string title;
    std::int64_t updated_at = 0;  // Unix seconds
    std::int64_t created_at = 0;  // Unix seconds
};

// One chat as the server stores it.
struct ChatRecord {
    std::string id;
    std::string title;
    json::Value chat;  // the chat object; null when the answer has none
    std::int64_t updated_at = 0;  // Unix seconds
    std::int64_t created_at = 0;  // Unix seconds
    std::optional<std::string> share_id;
    bool archived = false;
    std::optional<bool> pinned;  // none counts as not pinned
    std::optional<std::string> folder_id;
    std::optional<std::vector<json::Value>> tasks;
};

template <>
struct JsonReader<SessionUser> {
    static Result<SessionUser> read(std::string_view text);
};
template <>
struct JsonReader<ChatListItem> {
    static Result<ChatListItem> read(std::string_view text);
};
template <>
struct JsonReader<std::vector<ChatListItem>> {
    static Result<std::vector<ChatListItem>> read(std::string_view text);
};
template <>
struct JsonReader<ChatRecord> {
    static Result<ChatRecord> read(std::string_view text);
};
template <>
struct JsonReader<std::vector<ChatRecord>> {
    static Result<std::vector<ChatRecord>> read(std::string_view text);
};

}  // namespace corvane::api
