/*
 * Filters JSON arrays and model lists into plain vectors, keeping the input's order and any
 * duplicates. The collectors for JSON go through two helpers: elements turns a non-array into
 * null, which ends in an empty list, and string_member turns a missing or mistyped field into
 * null, which skips the item. Both helpers return pointers into the caller's JSON without copying;
 * the collectors copy the text before they return, so results don't depend on the input staying
 * alive.
 */
#include "src/app/json_lists.hpp"

#include "src/app/text.hpp"

namespace corvane::app {

namespace {

// The pointer is valid only while the object lives and is not changed. Null covers a non-object, a
// missing key and a value that is not a string; an empty string is still returned.
const std::string* string_member(const json::Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

const json::Value::array_t* elements(const json::Value& v) {
    return v.is_array() ? &v.get_ref<const json::Value::array_t&>() : nullptr;
}

// Three independent signs, checked from cheapest to deepest; one is enough. An entry whose type is
// "file" still counts as an image when its own or its nested content type starts with "image/".
bool is_image_entry(const json::Value& entry) {
    if (!entry.is_object()) return false;
    if (const std::string* type = string_member(entry, "type"); type && *type == "image") return true;
    if (const std::string* ct = string_member(entry, "content_type"); ct && ct->starts_with("image/")) return true;
    const json::Value* nested = json::pointer(entry, "/file/meta/content_type");
    return nested && nested->is_string() && nested->get_ref<const std::string&>().starts_with("image/");
}

// Only a boolean true hides a model. Missing info, a missing field or a value of another type,
// such as the string "true", leaves it visible.
bool is_hidden(const api::Model& model) {
    if (!model.info) return false;
    const json::Value* hidden = json::pointer(*model.info, "/meta/hidden");
    return hidden && hidden->is_boolean() && hidden->get<bool>();
}

}  // namespace

std::vector<std::string> collect_tag_names(const json::Value& tags) {
    std::vector<std::string> out;
    if (const auto* items = elements(tags)) {
        for (const auto& item : *items) {
            if (const std::string* name = string_member(item, "name")) out.push_back(*name);
        }
    }
    return out;
}

std::vector<std::string> collect_string_array(const json::Value& tags) {
    std::vector<std::string> out;
    if (const auto* items = elements(tags)) {
        for (const auto& item : *items) {
            if (item.is_string()) {
                out.push_back(item.get<std::string>());
            } else if (const std::string* name = string_member(item, "name")) {
                out.push_back(*name);
            }
        }
    }
    return out;
}

std::vector<std::string> collect_image_urls(const json::Value& files) {
    std::vector<std::string> out;
    if (const auto* items = elements(files)) {
        for (const auto& item : *items) {
            if (!is_image_entry(item)) continue;
            // An image entry without a string url is skipped, so the result can be shorter than
            // the number of images.
            if (const std::string* url = string_member(item, "url")) out.push_back(*url);
        }
    }
    return out;
}

std::vector<std::string> collect_text_parts(const json::Value& parts) {
    std::vector<std::string> out;
    if (const auto* items = elements(parts)) {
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
    // The last piece has no comma after it, so the exit test comes after the piece is stored.
    // "a,,b" gives "a" and "b"; an empty text makes one pass and gives an empty list.
    for (;;) {
        std::size_t comma = text.find(',', start);
        // With no comma left, npos is passed as the length and substr takes the rest of the text.
        std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

std::vector<PromptSuggestion> collect_prompt_suggestions(const json::Value& suggestions) {
    std::vector<PromptSuggestion> out;
    const auto* items = elements(suggestions);
    if (!items) return out;
    for (const auto& item : *items) {
        const std::string* content = string_member(item, "content");
        if (!content) continue;
        // Pointers avoid copying titles that go unused; they stay valid because the input is const
        // and outlives the loop. Strings that are not the first two are ignored, and other types
        // don't take a place: [1, "A", "B"] gives title "A" and subtitle "B".
        std::vector<const std::string*> titles;
        // Calling find is fine here, since string_member gave a non-null content only because item
        // is an object.
        auto title = item.find("title");
        if (title != item.end() && title->is_array()) {
            for (const auto& t : *title) {
                if (t.is_string()) titles.push_back(&t.get_ref<const std::string&>());
            }
        }
        PromptSuggestion s;
        s.content = *content;
        s.title = titles.empty() ? *content : *titles[0];
        if (titles.size() > 1) s.subtitle = *titles[1];
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<api::Model> collect_visible_models(const std::vector<api::Model>& models, std::string_view search) {
    std::vector<api::Model> out;
    for (const auto& model : models) {
        if (is_hidden(model)) continue;
        // With an empty name both tests look at the id. The search text is compared as given, so a
        // capital letter in it would match nothing in the lower-cased strings.
        const std::string& label = model.name.empty() ? model.id : model.name;
        if (search.empty() || to_lower_full(model.id).find(search) != std::string::npos ||
            to_lower_full(label).find(search) != std::string::npos) {
            out.push_back(model);
        }
    }
    return out;
}

// Applies the same rule as collect_visible_models, so a change there also changes this list.
std::vector<api::Model> collect_visible_code_models(const std::vector<api::Model>& models, std::string_view search) {
    return collect_visible_models(models, search);
}

}  // namespace corvane::app
