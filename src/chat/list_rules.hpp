#pragma once
// List rules over a chat's message tree, the running replies, the loaded
// models and a request's parts. The chat layer (the tree in chat_state.*, the
// model defaults, the request builder) and the App both build their lists
// with them; the App's own rules among them keep the App's namespace.
//
// A message map goes from id to a message with `id`, `parent_id` (optional),
// `timestamp`, `role` and `done`; the rules are templates that read only those
// fields, so they serve the chat's and the api's message types alike.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/json.hpp"

namespace corvane::app {

// Message references by `timestamp`, oldest first; stable. An App rule kept
// here because the chat tree, below the App, orders its roots with it.
template <class Message>
void sort_by_timestamp(std::vector<const Message*>& messages) {
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message* a, const Message* b) { return a->timestamp < b->timestamp; });
}

// Keeps the ids equal to the `id` of a loaded model; nothing without models.
// App rules kept here because the chat's model defaults keep the loaded ones
// with them.
template <class Model>
void retain_known_model_ids(std::vector<std::string>& ids, const std::vector<Model>& models) {
    std::erase_if(ids, [&](const std::string& id) {
        return std::none_of(models.begin(), models.end(), [&](const Model& m) { return m.id == id; });
    });
}

template <class Model>
std::vector<std::string> retain_loaded_models(const std::vector<std::string>& ids, const std::vector<Model>& models) {
    std::vector<std::string> kept = ids;
    retain_known_model_ids(kept, models);
    return kept;
}

// Every id of the chat's tool-id set, in the set's own order.
template <class Set>
std::vector<std::string> collect_request_parts(const Set& tool_ids) {
    return std::vector<std::string>(tool_ids.begin(), tool_ids.end());
}

// Appends {"type": "image_url", "image_url": {"url": url}} per data URL, in
// order (the chat request builder's image parts).
void image_url_parts(const std::vector<std::string>& data_urls, json::Value& content);

}  // namespace corvane::app

namespace corvane::chat {

// The messages of the ids that the map holds, in the order of the ids.
template <class MessageMap>
auto collect_messages_by_id(const std::vector<std::string>& ids, const MessageMap& messages) {
    std::vector<const typename MessageMap::mapped_type*> found;
    for (const auto& id : ids) {
        auto it = messages.find(id);
        if (it != messages.end()) found.push_back(&it->second);
    }
    return found;
}

// The messages without a parent, in the map's own order.
template <class MessageMap>
auto collect_root_messages(const MessageMap& messages) {
    std::vector<const typename MessageMap::mapped_type*> roots;
    for (const auto& [id, message] : messages) {
        if (!message.parent_id) roots.push_back(&message);
    }
    return roots;
}

template <class Message>
std::vector<std::string> collect_message_ids(const std::vector<const Message*>& messages) {
    std::vector<std::string> ids;
    ids.reserve(messages.size());
    for (const Message* m : messages) ids.push_back(m->id);
    return ids;
}

// The ids of the root messages, oldest first. The map is a hash map whose own
// order changes as it grows, so the roots are listed by id before the stable
// sort: equal timestamps come in id order wherever the roots are asked for.
template <class MessageMap>
std::vector<std::string> root_ids_by_time(const MessageMap& messages) {
    auto roots = collect_root_messages(messages);
    std::sort(roots.begin(), roots.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    app::sort_by_timestamp(roots);
    return collect_message_ids(roots);
}

template <class MessageMap>
std::vector<std::string> collect_unfinished_ids(const MessageMap& messages) {
    std::vector<std::string> ids;
    for (const auto& [id, message] : messages) {
        if (!message.done) ids.push_back(id);
    }
    return ids;
}

// The reply ids (running replies: reply id -> chat id) of one chat.
template <class RunningReplies>
std::vector<std::string> collect_matching_keys(const RunningReplies& running, std::string_view chat_id) {
    std::vector<std::string> ids;
    for (const auto& [reply_id, reply_chat] : running) {
        if (reply_chat == chat_id) ids.push_back(reply_id);
    }
    return ids;
}

// Each line without a leading "> ", else without a single leading ">".
std::vector<std::string> collect_unquoted_lines(std::string_view text);

}  // namespace corvane::chat
