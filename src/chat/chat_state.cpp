/*
 * Turns a chat record into an in-memory message tree and back, and answers questions about that
 * tree. Reading takes the known keys out of the chat object, so what is left lands in `extra`;
 * writing starts from `extra` and lays the known keys over it. Messages link upward by `parent_id`
 * and downward by `children_ids`, and walks stop at an id the map does not hold. A parent has to
 * be inserted before its child for the downward link to be made. Changes to the map give it a new
 * revision, which is what makes its cached list of unfinished messages stale.
 */
#include "src/chat/chat_state.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "src/chat/content.hpp"
#include "src/chat/list_rules.hpp"
#include "src/core/json_lists.hpp"
#include "src/chat/markup.hpp"
#include "src/chat/text.hpp"
#include "src/core/uuid.hpp"

namespace corvane::chat {

// The first number given out is 1, so the initial 0 of `unfinished_at_` cannot match a map whose
// list was not built yet. Relaxed order is enough because the numbers only have to differ; they
// guard no other memory.
uint64_t MessageMap::next_revision() {
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The pointers lead into the map's nodes, which stay in place when an unordered_map rehashes. Use
// the result only until the next change to the map. The call may refill the cache although it is
// const, so two threads must not make it on one map without a lock.
const std::vector<const Message*>& MessageMap::unfinished() const {
    if (unfinished_at_ != revision_) {
        unfinished_.clear();
        for (const auto& [id, m] : map_)
            if (!m.done) unfinished_.push_back(&m);
        unfinished_at_ = revision_;
    }
    return unfinished_;
}

// Searches `map_` directly, because the class's own non-const `find` would give a new revision for
// each piece of text. Setting `done` through this pointer would leave the message in the cached
// `unfinished` list until some other change.
Message* MessageMap::streaming(const std::string& id) {
    auto it = map_.find(id);
    return it == map_.end() || it->second.done ? nullptr : &it->second;
}

namespace {

// Takes a key out of an object, if present.
std::optional<Json> take(Json::object_t& object, const char* key) {
    // Erasing the key matters as much as reading it: `from_parts` keeps whatever is left in the
    // object as `extra`.
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    Json value = std::move(it->second);
    object.erase(it);
    return value;
}

void add_child(Message& parent, const std::string& child) {
    // The check keeps a child listed once when the same message is inserted again to replace its
    // earlier self.
    if (std::find(parent.children_ids.begin(), parent.children_ids.end(), child) == parent.children_ids.end()) {
        parent.children_ids.push_back(child);
    }
}

// A key for an unreadable entry of the flat list that is not in use yet.
std::string unreadable_key(const Json& element, const Json::object_t& taken) {
    // The entry's own id is used only while no other unreadable entry holds it; a second one with
    // the same id gets a new UUID instead of overwriting the first.
    const std::string* id = find_string(element, "id");
    if (id && !id->empty() && !taken.contains(*id)) return *id;
    return new_uuid_v4();
}

// The object is the reader's own: message texts are moved, not copied.
void read_history(Json::object_t& object, ChatState& state) {
    std::optional<Json> history = take(object, "history");
    // Leaves the state without messages, which lets `from_parts` fall back to the flat list.
    if (!history || !history->is_object()) return;
    if (auto entries = history->find("messages"); entries != history->end() && entries->is_object()) {
        for (auto& [key, value] : entries->get_ref<Json::object_t&>()) {
            auto message = api::message_from_value(std::move(value));
            if (!message) {
                state.unreadable_messages[key] = value;
                continue;
            }
            // The key of the entry is what the message is stored and looked up under; it fills in
            // the id only when the message has none.
            if (message->id.empty()) message->id = key;
            state.messages.insert_or_assign(key, std::move(message).value());
        }
    }
    if (const std::string* current = find_string(*history, "currentId")) state.current_id = *current;
}

// The older flat form: a list of messages that becomes one chain.
void read_flat_list(Json& list, ChatState& state) {
    std::optional<std::string> previous;
    for (Json& element : list) {
        auto read = api::message_from_value(std::move(element));
        if (!read) {
            // An unreadable entry does not break the chain: with a, an unreadable entry and c,
            // `previous` is still a, so c becomes the child of a.
            state.unreadable_messages[unreadable_key(element, state.unreadable_messages)] = element;
            continue;
        }
        Message message = std::move(read).value();
        if (message.id.empty()) message.id = new_uuid_v4();
        // The position in the list decides the parent; one named by the message itself is
        // overwritten.
        message.parent_id = previous;
        // `at` finds the parent because each `previous` was stored in the map on an earlier turn.
        if (previous) add_child(state.messages.at(*previous), message.id);
        // Has to come before the message is moved into the map, while its id can still be read.
        previous = message.id;
        state.messages.insert_or_assign(message.id, std::move(message));
    }
    // The last readable message becomes the shown leaf; an empty list leaves none.
    state.current_id = previous;
}

// The texts of a list of texts only; anything else gives none.
std::vector<std::string> text_elements(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& element : list) {
        // One element of another type drops the whole list: ["a", 1] gives an empty list, not
        // ["a"].
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Unsigned values are tested first so that one above the int64 maximum is refused instead of
// wrapping to a negative number. Fractions and other types give nothing.
std::optional<int64_t> signed_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
        return std::nullopt;
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

int64_t now_milliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The state from a record and its chat object, which the reader owns.
ChatState from_parts(const api::ChatRecord& record, Json::object_t object) {
    ChatState state;
    read_history(object, state);
    // Taken out even when the history already gave messages, since it would otherwise stay in
    // `extra` next to the tree it repeats.
    std::optional<Json> flat = take(object, "messages");
    if (state.messages.empty() && flat && flat->is_array()) read_flat_list(*flat, state);
    // A current id without a readable message is dropped, so `path_to` does not start from
    // nowhere.
    if (state.current_id && !state.messages.contains(*state.current_id)) state.current_id.reset();

    std::optional<Json> title = take(object, "title");
    // The record's title wins over the one inside the chat object, which counts only when the
    // record's is empty.
    if (!record.title.empty()) {
        state.title = record.title;
    } else if (title && title->is_string()) {
        state.title = title->get<std::string>();
    }
    if (auto models = take(object, "models")) state.models = text_elements(*models);
    if (auto params = take(object, "params"); params && params->is_object()) {
        state.params = std::move(params->get_ref<Json::object_t&>());
    }
    if (auto tags = take(object, "tags")) state.tags = core::collect_array_strings(*tags);
    if (auto files = take(object, "files"); files && files->is_array()) state.files = files->get<std::vector<Json>>();
    std::optional<Json> timestamp = take(object, "timestamp");
    std::optional<int64_t> millis = timestamp ? signed_integer(*timestamp) : std::nullopt;
    // The record counts in seconds and the state in milliseconds: 1700000000 becomes
    // 1700000000000.
    state.timestamp = millis ? *millis : record.created_at * 1000;
    // Dropped on purpose: the id comes from the record, and `to_chat_object` writes it back from
    // there.
    take(object, "id");

    // Must follow the last `take`, as the object is moved away here.
    state.extra = std::move(object);
    state.local_id = record.id;
    state.id = record.id;
    state.folder_id = record.folder_id;
    state.tasks = record.tasks.value_or(std::vector<Json>{});
    state.pinned = record.pinned.value_or(false);
    state.temporary = false;
    return state;
}

}  // namespace

// `id` stays absent, so `to_chat_object` writes an empty id for such a chat.
ChatState ChatState::create(std::vector<std::string> models) {
    ChatState state;
    state.local_id = new_uuid_v4();
    state.title = "New Chat";
    state.models = std::move(models);
    state.timestamp = now_milliseconds();
    return state;
}

// Copies the chat object because the record is const. A chat that is not an object reads as an
// empty one, leaving only what the record itself gives.
ChatState ChatState::from_chat_object(const api::ChatRecord& record) {
    Json::object_t object;
    if (record.chat.is_object()) object = record.chat.get_ref<const Json::object_t&>();
    return from_parts(record, std::move(object));
}

ChatState ChatState::take_chat_object(api::ChatRecord& record) {
    Json::object_t object;
    if (record.chat.is_object()) object = std::move(record.chat.get_ref<Json::object_t&>());
    // Sets the chat to null, so the record does not keep a moved-from object.
    record.chat = Json();
    return from_parts(record, std::move(object));
}

Json ChatState::to_chat_object() const {
    // The unread keys go in first, so a known key of the same name replaces them.
    Json object(extra);
    object["id"] = id.value_or("");
    object["title"] = title;
    object["models"] = models;
    object["params"] = params;

    // Unreadable entries go in before the messages; if both use one key, the readable message is
    // written.
    Json history_messages(unreadable_messages);
    for (const auto& [key, message] : messages) history_messages[key] = message.to_json();
    object["history"] = Json{{"messages", std::move(history_messages)},
                             {"currentId", current_id ? Json(*current_id) : Json()}};

    // The history holds the whole tree, while this list repeats only the shown branch, root first.
    Json path = Json::array();
    for (const Message* message : collect_messages_by_id(path_to(current_id), messages)) path.push_back(message->to_json());
    object["messages"] = std::move(path);
    object["tags"] = tags;
    object["files"] = files;
    object["timestamp"] = timestamp;
    return object;
}

std::string ChatState::insert_message(Message message) {
    if (message.parent_id && !messages.empty()) {
        // A parent that is not in the map is no error: the message is stored with its `parent_id`
        // but listed under nobody.
        auto parent = messages.find(*message.parent_id);
        if (parent != messages.end()) add_child(parent->second, message.id);
    }
    // Copied before the move, as it serves both as the key and as the result.
    std::string message_id = message.id;
    messages.insert_or_assign(message_id, std::move(message));
    return message_id;
}

// Climbs from the message to the root and then reverses. With a as parent of b and b of c, c gives
// a, b, c. An unknown id gives an empty path, and a missing parent makes the message below it the
// first one. `seen` holds views of the map's keys, valid because nothing here changes the map.
std::vector<std::string> ChatState::path_to(const std::optional<std::string>& id) const {
    std::vector<std::string> path;
    if (!id) return path;
    // A parent link that loops back ends the walk instead of repeating the loop.
    std::unordered_set<std::string_view> seen;
    std::optional<std::string> at = id;
    while (at && path.size() < kMaxPathLength) {
        auto found = messages.find(*at);
        if (found == messages.end() || !seen.insert(found->first).second) break;
        path.push_back(found->first);
        at = found->second.parent_id;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// The newest child is the last in the list, since `add_child` appends. If that child is missing
// the walk ends at its parent without trying older ones, and an unknown id comes back as it was
// given.
std::string ChatState::latest_leaf(const std::string& id) const {
    std::string at = id;
    // A cycle of child links cannot take more steps than there are messages.
    for (size_t steps = 0; steps < messages.size(); ++steps) {
        auto found = messages.find(at);
        if (found == messages.end() || found->second.children_ids.empty()) break;
        const std::string& last = found->second.children_ids.back();
        if (!messages.contains(last)) break;
        at = last;
    }
    return at;
}

// A message whose parent is missing from the map is treated like a root.
std::vector<std::string> ChatState::siblings_of(const std::string& id) const {
    auto found = messages.find(id);
    if (found != messages.end() && found->second.parent_id) {
        auto parent = messages.find(*found->second.parent_id);
        if (parent != messages.end()) return parent->second.children_ids;
    }
    return root_ids_by_time(messages);
}

// Groups the children by `model_idx` and keeps the last of each group. Children c1, c2, c3 with
// indexes 0, 1, 0 give c3, c2. Fewer than two distinct indexes gives nothing, so several replies
// of one model do not count as several models.
std::optional<std::vector<std::string>> ChatState::model_reply_ids(const std::string& id) const {
    auto found = messages.find(id);
    if (found == messages.end()) return std::nullopt;
    const auto children = collect_messages_by_id(found->second.children_ids, messages);
    std::vector<uint64_t> indexes;
    for (const Message* child : children) {
        if (child->model_idx) indexes.push_back(*child->model_idx);
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    if (indexes.size() < 2) return std::nullopt;
    std::vector<std::string> replies;
    for (uint64_t index : indexes) {
        const Message* last = nullptr;
        for (const Message* child : children) {
            if (child->model_idx == index) last = child;
        }
        // `last` is not null here, because each index was collected from one of these children.
        replies.push_back(last->id);
    }
    return replies;
}

// Replies still running are left alone, since their text may yet come. Looping over the map counts
// as a change even when no message gets an error.
void ChatState::mark_empty_replies() {
    for (auto& [key, message] : messages) {
        if (message.role != "user" && message.done && is_blank(message.content) && message.output.empty() &&
            message.files.empty() && !message.error) {
            message.error = Json{{"content", kEmptyReplyError}};
        }
    }
}

// The time is in seconds, unlike the chat's own timestamp in milliseconds. A reply meant to grow
// needs `done` cleared, or `MessageMap::streaming` returns null for it.
Message new_message(std::string role, std::string content, std::optional<std::string> parent) {
    using namespace std::chrono;
    Message message;
    message.id = new_uuid_v4();
    message.role = std::move(role);
    message.content = std::move(content);
    message.parent_id = std::move(parent);
    message.timestamp = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    message.done = true;
    return message;
}

// Handles a bare string, an object with a "content" text, which is the form `mark_empty_replies`
// writes, and otherwise shows the raw JSON.
std::optional<std::string> error_text(const Message& message) {
    if (!message.error) return std::nullopt;
    const Json& error = *message.error;
    if (error.is_string()) return error.get<std::string>();
    if (const std::string* content = find_string(error, "content")) return *content;
    return compact_json(error);
}

std::string plain_text(const Message& message) {
    std::string output = output_text(message.output);
    if (!is_blank(output)) return std::string(trim(output));
    return plain_content_text(message.content);
}

}  // namespace corvane::chat
