/*
 * Small conversions with no shared state: cutting and encoding text, picking fields out of JSON,
 * and one layout width. The JSON readers check a value's type before they take it, so a missing or
 * mistyped field gives an empty result or a skipped item. What they return is copied out of the
 * input.
 */
#include "src/app/helpers.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::app {

// Counts decoded characters, not bytes: decode_utf8 moves pos forward on each turn, and the cut is
// made where it stops. A count past the end gives the whole text.
std::string take_chars(std::string_view text, size_t count) {
    size_t pos = 0;
    for (size_t taken = 0; taken < count && pos < text.size(); ++taken) (void)decode_utf8(text, pos);
    return std::string(text.substr(0, pos));
}

// Drops the four marks wherever they stand, not just in pairs, so snake_case becomes snakecase.
std::string strip_markdown_marks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '*' && c != '_' && c != '`' && c != '~') out += c;
    }
    return out;
}

std::string percent_encode_id(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F. Each byte is encoded by
    // itself: a slash becomes %2F, and a two-byte UTF-8 character becomes two escapes.
    for (unsigned char c : text) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

void image_url_parts(const std::vector<std::string>& data_urls, Json& content) {
    for (const auto& url : data_urls) {
        content.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", url}}}});
    }
}

std::map<std::string, Json> collect_call_ids(const Json& output) {
    std::map<std::string, Json> by_id;
    if (!output.is_array()) return by_id;
    for (const Json& item : output) {
        if (!item.is_object()) continue;
        auto type = item.find("type");
        auto call_id = item.find("call_id");
        if (type == item.end() || !type->is_string() || *type != "function_call_output") continue;
        if (call_id == item.end() || !call_id->is_string()) continue;
        // The whole item is kept, and a later one with the same call_id replaces the earlier.
        by_id[call_id->get<std::string>()] = item;
    }
    return by_id;
}

std::optional<std::string> json_name_field(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto name = value.find("name");
    if (name == value.end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

std::optional<SuggestionText> json_content_or_title(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto content = value.find("content");
    if (content == value.end() || !content->is_string()) return std::nullopt;
    SuggestionText suggestion;
    suggestion.content = content->get<std::string>();
    std::vector<std::string> titles;
    if (auto title = value.find("title"); title != value.end() && title->is_array()) {
        for (const Json& part : *title) {
            if (part.is_string()) titles.push_back(part.get<std::string>());
        }
    }
    if (titles.empty()) {
        suggestion.title = suggestion.content;
    } else {
        suggestion.title = titles[0];
        if (titles.size() > 1) suggestion.subtitle = titles[1];
    }
    return suggestion;
}

std::set<std::string> ids_in_set(const std::vector<std::string>& ids, const std::set<std::string>& reference) {
    std::set<std::string> out;
    for (const auto& id : ids) {
        // An empty reference means no restriction, so every id passes. The result is sorted and
        // free of duplicates.
        if (reference.empty() || reference.contains(id)) out.insert(id);
    }
    return out;
}

}  // namespace corvane::app

namespace corvane::ui::modals {

// Leaves at least 48 of the available width free, then rounds to the nearest 1/32: 700 requested
// in 600 gives 552, and 400.3 with ample room gives 400.3125.
float settings_body_width(float requested, float available) {
    float width = std::min(requested, available - 48.0f);
    return std::round(width * 32.0f) / 32.0f;
}

}  // namespace corvane::ui::modals
