/*
 * Converts chat messages between JSON objects and Message. Both readers walk the object's members
 * and hand them to take_key, which picks the field by key name and reports a value of the wrong
 * type; the first such report ends the read and the half-filled Message is dropped. to_json writes
 * the fields back under the same key names. A key given its own branch in take_key no longer
 * reaches extra, so to_json has to write it too or it disappears on the next save.
 */
#include "src/api/message.hpp"

#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/api/record_helpers.hpp"
#include "src/api/record_reader.hpp"

namespace corvane::api {

namespace {

using record_detail::take_field;

Error invalid_type(const json::Value& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", json::describe(v), expected));
}

// An item of the wrong type fails the read with the earlier items already in out, which does no
// harm because both readers then drop the Message. Null is not a sequence, so "childrenIds": null
// fails the whole message.
Status take_strings(const json::Value& v, std::vector<std::string>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v.get_ref<const json::Value::array_t&>()) {
        if (!item.is_string()) return invalid_type(item, "a string");
        out.push_back(item.get_ref<const std::string&>());
    }
    return {};
}

// Copies the elements unchecked, so an entry may be any JSON value; only a non-array fails.
Status take_values(const json::Value& v, std::vector<json::Value>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out = v.get_ref<const json::Value::array_t&>();
    return {};
}

// "content" takes any value: a list of parts gives the "text" strings of
// its object parts joined by line feeds; other non-strings give their JSON text.
std::string content_text(const json::Value& v) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    // Without this case null would reach write_compact and appear as the word "null" in the chat.
    if (v.is_null()) return {};
    // The parts [{"text":"a"}, 5, {"text":"b"}] give "a" and "b" on two lines; a list without
    // texts gives the empty text.
    if (v.is_array()) return fmt::format("{}", fmt::join(collect_content_texts(v), "\n"));
    return json::write_compact(v);
}

Status take_key(Message& m, const std::string& key, const json::Value& v) {
    // Sorted by how often they occur in a chat.
    if (key == "id") return take_field(v, m.id);
    if (key == "parentId") return take_field(v, m.parent_id);
    if (key == "childrenIds") return take_strings(v, m.children_ids);
    if (key == "role") return take_field(v, m.role);
    if (key == "content") {
        m.content = content_text(v);
        return {};
    }
    if (key == "timestamp") return take_field(v, m.timestamp);
    if (key == "done") return take_field(v, m.done);
    if (key == "model") return take_field(v, m.model);
    if (key == "modelName") return take_field(v, m.model_name);
    if (key == "modelIdx") return take_field(v, m.model_idx);
    if (key == "models") return take_strings(v, m.models);
    if (key == "files") return take_values(v, m.files);
    if (key == "error") return take_field(v, m.error);
    if (key == "sources") return take_values(v, m.sources);
    if (key == "usage") return take_field(v, m.usage);
    if (key == "annotation") return take_field(v, m.annotation);
    if (key == "feedbackId") return take_field(v, m.feedback_id);
    if (key == "followUps") return take_strings(v, m.follow_ups);
    if (key == "output") return take_values(v, m.output);
    if (key == "statusHistory") return take_values(v, m.status_history);
    m.extra.emplace(key, v);
    return {};
}

}  // namespace

Result<Message> message_from_value(const json::Value& v) {
    if (!v.is_object()) return invalid_type(v, "struct Message");
    Message m;
    for (const auto& [key, value] : v.get_ref<const json::Value::object_t&>()) {
        if (auto st = take_key(m, key, value); !st) return std::move(st).error();
    }
    return m;
}

// Only string content is moved. Every other value, a content list included, goes through take_key
// and is copied.
Result<Message> message_from_value(json::Value&& v) {
    if (!v.is_object()) return invalid_type(v, "struct Message");
    Message m;
    json::Value* content = nullptr;
    for (auto& [key, value] : v.get_ref<json::Value::object_t&>()) {
        if (key == "content" && value.is_string()) {
            m.content = std::move(value.get_ref<std::string&>());
            // Remembered because a key read later may still fail, and the moved text then has to
            // go back into the caller's value.
            content = &value;
            continue;
        }
        if (auto st = take_key(m, key, value); !st) {
            // A message that does not read is kept as it came.
            if (content) content->get_ref<std::string&>() = std::move(m.content);
            return std::move(st).error();
        }
    }
    return m;
}

json::Value Message::to_json() const {
    json::Value out = json::Value::object();
    auto& o = out.get_ref<json::Value::object_t&>();
    auto put_list = [&](const char* key, const auto& list) {
        // An empty list leaves its key out, so absent and empty lists are written alike.
        // childrenIds bypasses this and is written even when empty.
        if (!list.empty()) o[key] = list;
    };
    o["id"] = id;
    o["parentId"] = parent_id ? json::Value(*parent_id) : json::Value(nullptr);
    o["childrenIds"] = children_ids;
    o["role"] = role;
    o["content"] = content;
    o["timestamp"] = timestamp;
    if (model) o["model"] = *model;
    if (model_name) o["modelName"] = *model_name;
    if (model_idx) o["modelIdx"] = *model_idx;
    put_list("models", models);
    put_list("files", files);
    o["done"] = done;
    if (error) o["error"] = *error;
    put_list("sources", sources);
    if (usage) o["usage"] = *usage;
    if (annotation) o["annotation"] = *annotation;
    if (feedback_id) o["feedbackId"] = *feedback_id;
    put_list("followUps", follow_ups);
    put_list("output", output);
    put_list("statusHistory", status_history);
    // Written last, so an entry in extra would replace a field of the same name; take_key puts
    // only keys without a branch there.
    for (const auto& [key, value] : extra) o[key] = value;
    return out;
}

}  // namespace corvane::api
