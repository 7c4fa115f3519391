/*
 * Pulls strings out of JSON whose shape may vary, by testing each type before reading it. The
 * array collectors share one path: array_elements() gives null for a non-array, which leaves the
 * result empty, and string_member() does the same for a missing or mistyped field, which skips
 * that element. Results keep source order and duplicates, and are copies independent of the JSON.
 */
#include "src/core/json_lists.hpp"

#include "src/core/text.hpp"

namespace corvane::core {

namespace {

// The three places are tried in turn and one match is enough, so
// {"type":"file","content_type":"image/png"} counts although its type is not "image". The
// comparisons are case-sensitive.
bool is_image_entry(const json::Value& entry) {
    if (!entry.is_object()) return false;
    if (const std::string* type = string_member(entry, "type"); type && *type == "image") return true;
    if (const std::string* ct = string_member(entry, "content_type"); ct && ct->starts_with("image/")) return true;
    const json::Value* nested = json::pointer(entry, "/file/meta/content_type");
    return nested && nested->is_string() && nested->get_ref<const std::string&>().starts_with("image/");
}

}  // namespace

// The result points into `object`, so it is valid only while that value lives and the member is
// unchanged.
const std::string* string_member(const json::Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

const json::Value::array_t* array_elements(const json::Value& value) {
    return value.is_array() ? &value.get_ref<const json::Value::array_t&>() : nullptr;
}

std::optional<std::string> json_name_field(const json::Value& value) {
    if (const std::string* name = string_member(value, "name")) return *name;
    return std::nullopt;
}

std::vector<std::string> collect_tag_names(const json::Value& tags) {
    std::vector<std::string> out;
    if (const auto* items = array_elements(tags)) {
        for (const auto& item : *items) {
            if (auto name = json_name_field(item)) out.push_back(std::move(*name));
        }
    }
    return out;
}

std::vector<std::string> collect_array_strings(const json::Value& array) {
    std::vector<std::string> out;
    if (const auto* items = array_elements(array)) {
        for (const auto& item : *items) {
            if (item.is_string()) out.push_back(item.get<std::string>());
        }
    }
    return out;
}

std::vector<std::string> collect_image_urls(const json::Value& files) {
    std::vector<std::string> out;
    if (const auto* items = array_elements(files)) {
        for (const auto& item : *items) {
            // An image entry without a string "url" adds nothing, so results do not line up with
            // the input by index.
            if (!is_image_entry(item)) continue;
            if (const std::string* url = string_member(item, "url")) out.push_back(*url);
        }
    }
    return out;
}

std::vector<std::string> collect_text_parts(const json::Value& parts) {
    std::vector<std::string> out;
    if (const auto* items = array_elements(parts)) {
        for (const auto& item : *items) {
            if (item.is_string()) {
                out.push_back(item.get<std::string>());
            } else if (const std::string* text = string_member(item, "text")) {
                out.push_back(*text);
            }
        }
    }
    return out;
}

std::vector<std::string> split_comma_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // For " a, ,b" the pieces are " a", " " and "b", giving "a" and "b".
        std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) return out;
        // After a trailing comma this equals text.size(), which substr() still accepts, yielding
        // one last empty piece.
        start = comma + 1;
    }
}

}  // namespace corvane::core
