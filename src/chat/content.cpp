/*
 * Reads text out of loosely shaped JSON without failing on a missing key or an unexpected type: a
 * lookup then gives nullptr, and a text comes back empty. find_string builds on find_key, and
 * collect_output_texts uses both, with content_value_text, to go from an output list to its
 * message texts. The pointers that the lookups return lead into the JSON passed in, so they must
 * not outlive it or a change to it.
 */
#include "src/chat/content.hpp"

#include "src/chat/text.hpp"
#include "src/core/json.hpp"
#include "src/core/json_lists.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane::chat {

std::optional<Json> parse_json(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

Json parse_json_or_null(std::string_view text) {
    auto value = parse_json(text);
    return value ? std::move(*value) : Json();
}

const Json* find_key(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* find_string(const Json& object, std::string_view key) {
    const Json* value = find_key(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string content_value_text(const Json* value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    std::string out;
    for (const std::string& part : core::collect_text_parts(*value)) out += part;
    return out;
}

std::vector<std::string> collect_output_texts(const std::vector<Json>& output) {
    std::vector<std::string> texts;
    for (const Json& item : output) {
        const std::string* type = find_string(item, "type");
        // An item that is no object has no type either, so it is skipped here like an item of
        // another type.
        if (!type || *type != "message") continue;
        std::string text = content_value_text(find_key(item, "content"));
        if (!is_blank(text)) texts.push_back(std::move(text));
    }
    return texts;
}

std::string output_text(const std::vector<Json>& items) {
    return fmt::format("{}", fmt::join(collect_output_texts(items), "\n"));
}

std::optional<std::string> attachment_url(const Json& record) {
    // An empty "url" text is still returned; only an absent or non-string one gives nothing.
    if (const std::string* url = find_string(record, "url")) return *url;
    return std::nullopt;
}

std::string compact_json(const Json& value) { return json::write_compact(value); }

std::string pretty_json(const Json& value) { return json::write_pretty(value); }

}  // namespace corvane::chat
