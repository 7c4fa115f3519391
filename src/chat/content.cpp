#include "src/chat/content.hpp"

#include <set>
#include <vector>

#include "src/chat/text.hpp"

namespace corvane::chat {

namespace {

constexpr size_t kMaxJsonDepth = 128;

// Refuses documents nested deeper than the limit before the parser sees them,
// so no later recursive walk over the value can run out of stack.
bool depth_within_limit(std::string_view text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    if (!depth_within_limit(text)) return std::nullopt;
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keys.empty() && parsed.is_string() &&
                    !keys.back().insert(parsed.get_ref<const std::string&>()).second)
                    duplicate = true;
                break;
            default:
                break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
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

std::string output_text(const Json& items) {
    std::string out;
    bool first = true;
    if (!items.is_array()) return out;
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

std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane::chat
