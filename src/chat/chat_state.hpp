#pragma once
// One open chat: its identity on the server, its settings and its messages,
// which form a tree in the server's chat format.

#include <cstdint>
#include <initializer_list>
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

// A chat's messages by id. Any access that could change them (a non-const one) counts as a
// change and gives the map a new revision, unique across all maps (a copy has its own), so
// what is worked out from the messages can be kept between frames while it stays the same.
class MessageMap {
public:
    using Map = std::unordered_map<std::string, Message>;
    using key_type = Map::key_type;
    using mapped_type = Map::mapped_type;
    using value_type = Map::value_type;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;
    using size_type = Map::size_type;

    MessageMap() : revision_(next_revision()) {}
    MessageMap(std::initializer_list<value_type> init) : map_(init), revision_(next_revision()) {}
    MessageMap(const MessageMap& other) : map_(other.map_), revision_(next_revision()) {}
    MessageMap(MessageMap&& other) noexcept : map_(std::move(other.map_)), revision_(next_revision()) { other.touch(); }
    MessageMap& operator=(const MessageMap& other) {
        map_ = other.map_;
        touch();
        return *this;
    }
    MessageMap& operator=(MessageMap&& other) noexcept {
        map_ = std::move(other.map_);
        touch();
        other.touch();
        return *this;
    }

    // Reading.
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    const_iterator cbegin() const { return map_.cbegin(); }
    const_iterator cend() const { return map_.cend(); }
    const_iterator find(const std::string& id) const { return map_.find(id); }
    size_type count(const std::string& id) const { return map_.count(id); }
    bool contains(const std::string& id) const { return map_.contains(id); }
    const Message& at(const std::string& id) const { return map_.at(id); }
    size_type size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

    // Changing (or able to).
    iterator begin() {
        touch();
        return map_.begin();
    }
    iterator end() { return map_.end(); }
    iterator find(const std::string& id) {
        touch();
        return map_.find(id);
    }
    Message& at(const std::string& id) {
        touch();
        return map_.at(id);
    }
    Message& operator[](const std::string& id) {
        touch();
        return map_[id];
    }
    Message& operator[](std::string&& id) {
        touch();
        return map_[std::move(id)];
    }
    template <class... Args>
    auto emplace(Args&&... args) {
        touch();
        return map_.emplace(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto try_emplace(Args&&... args) {
        touch();
        return map_.try_emplace(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto insert(Args&&... args) {
        touch();
        return map_.insert(std::forward<Args>(args)...);
    }
    template <class K, class V>
    auto insert_or_assign(K&& id, V&& message) {
        touch();
        return map_.insert_or_assign(std::forward<K>(id), std::forward<V>(message));
    }
    template <class K>
    auto erase(K&& what) {
        touch();
        return map_.erase(std::forward<K>(what));
    }
    void clear() {
        touch();
        map_.clear();
    }

    uint64_t revision() const { return revision_; }
    // The messages not done, in no order; worked out again only after a change.
    const std::vector<const Message*>& unfinished() const;
    // A reply that is not done yet, for its text and output items to grow in place without
    // counting as a change: the caller changes nothing else of it. Null for any other id.
    Message* streaming(const std::string& id);

private:
    void touch() { revision_ = next_revision(); }
    static uint64_t next_revision();

    Map map_;
    uint64_t revision_;
    mutable uint64_t unfinished_at_ = 0;  // the revision `unfinished_` is of
    mutable std::vector<const Message*> unfinished_;
};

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
    MessageMap messages;                    // every message, by id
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
