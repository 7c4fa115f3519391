#include "src/chat/content.hpp"

#include "src/chat/text.hpp"
#include "src/core/json.hpp"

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
    if (value->is_array()) {
        for (const Json& element : *value) {
            if (element.is_string()) {
                out += element.get_ref<const std::string&>();
            } else if (const std::string* text = find_string(element, "text")) {
                out += *text;
            }
        }
    }
    return out;
}

std::string output_text(const std::vector<Json>& items) {
    std::string out;
    bool first = true;
    for (const Json& item : items) {
        const std::string* type = find_string(item, "type");
        if (!type || *type != "message") continue;
        std::string text = content_value_text(find_key(item, "content"));
        if (is_blank(text)) continue;
        if (!first) out += '\n';
        out += text;
        first = false;
    }
    return out;
}

std::optional<std::string> attachment_url(const Json& record) {
    if (const std::string* url = find_string(record, "url")) return *url;
    return std::nullopt;
}

std::string compact_json(const Json& value) { return json::write_compact(value); }

std::string pretty_json(const Json& value) { return json::write_pretty(value); }

}  // namespace corvane::chat
