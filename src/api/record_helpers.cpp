/*
 * Reads settings out of the optional JSON attached to models and tools, gathers texts and call ids
 * from message lists, and rewrites text for hex, URLs, file names and name ordering. The JSON
 * readers report no errors: a missing or wrongly typed value counts as not given and yields an
 * empty result or a default. The find_function_call_outputs overloads rest on collect_call_ids at
 * the end of the file, which decides what counts as a call's output.
 */
#include "src/api/record_helpers.hpp"

#include <utf8proc.h>

#include "src/core/text.hpp"

namespace corvane::api {

namespace {

// Takes null so that a lookup result can be passed in directly. Negative numbers, fractions and
// strings give nothing; 4096 is accepted whether it is stored signed or unsigned.
std::optional<std::uint64_t> non_negative_integer(const json::Value* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

// The pointer leads into the caller's object and is valid only while that object lives unchanged.
const json::Value* member(const std::optional<json::Value>& object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::vector<std::string> info_strings(const Model& model, std::string_view ptr) {
    if (!model.info) return {};
    const json::Value* list = json::pointer(*model.info, ptr);
    if (!list || !list->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : *list) {
        // One item that is not a string discards the whole list: ["a", 5] gives an empty result,
        // not "a".
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Escapes a name for use as one step of a JSON pointer: "a/b~c" becomes "a~1b~0c". Working in a
// single pass keeps the "~" of a fresh "~1" from being escaped again.
std::string escape_pointer_token(std::string_view token) {
    std::string out;
    for (char c : token) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The first source that holds a number wins: the num_ctx parameter, then n_ctx from meta, then the
// record's own field.
std::optional<std::uint64_t> model_context_length(const Model& model) {
    std::optional<std::uint64_t> found;
    if (model.info) found = non_negative_integer(json::pointer(*model.info, "/params/num_ctx"));
    if (!found) found = non_negative_integer(member(model.meta, "n_ctx"));
    if (!found) found = model.context_length;
    // Zero is tested after the choice, so a num_ctx of 0 gives no length even when n_ctx is 8192.
    if (found == 0u) return std::nullopt;
    return found;
}

// A capability counts as present unless the model's info says false explicitly; missing info, a
// missing entry or a non-boolean all give true.
bool model_has_capability(const Model& model, std::string_view name) {
    if (!model.info) return true;
    const json::Value* v = json::pointer(*model.info, "/meta/capabilities/" + escape_pointer_token(name));
    if (!v || !v->is_boolean()) return true;
    return v->get<bool>();
}

std::vector<std::string> model_tool_ids(const Model& model) { return info_strings(model, "/meta/toolIds"); }

std::vector<std::string> model_default_feature_ids(const Model& model) {
    return info_strings(model, "/meta/defaultFeatureIds");
}

std::string json_description(const Tool& tool) {
    const json::Value* v = member(tool.meta, "description");
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::set<std::string> find_function_call_outputs(const json::Value::array_t& output) {
    std::set<std::string> ids;
    for (const auto& [id, item] : app::collect_call_ids(output)) ids.insert(id);
    return ids;
}

std::set<std::string> find_function_call_outputs(const json::Value& output) {
    if (!output.is_array()) return {};
    return find_function_call_outputs(output.get_ref<const json::Value::array_t&>());
}

// Keeps the order of the parts and skips those without a string "text". Empty strings are kept, so
// they show as blank lines once joined.
std::vector<std::string> collect_content_texts(const json::Value& parts) {
    std::vector<std::string> texts;
    if (!parts.is_array()) return texts;
    for (const auto& part : parts) {
        if (!part.is_object()) continue;
        auto text = part.find("text");
        if (text != part.end() && text->is_string()) texts.push_back(text->get<std::string>());
    }
    return texts;
}

// Two digits per byte, high half first: 0x0F gives "0f".
std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xF];
    }
    return out;
}

// The bytes are viewed as unsigned because a negative char would index outside the digit table.
std::string hex_lower(std::string_view bytes) {
    return hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Works byte by byte, so "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9". The slash is encoded too,
// which keeps the text within one path segment. "%" is encoded as well, so encoding twice changes
// the result.
std::string percent_encode(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += DIGITS[c >> 4];
            out += DIGITS[c & 0xF];
        }
    }
    return out;
}

// Replaces each refused character with one "_": "a/b:c" becomes "a_b_c". Empty text stays empty.
std::string safe_file_stem(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size() && out.size() < FILE_STEM_MAX_BYTES;) {
        const std::size_t start = pos;
        auto c = core::decode_utf8(text, pos);
        // Nothing but decode_utf8 moves pos, so the loop ends only if it advances on malformed
        // bytes as well.
        if (!c) {
            out += '_';
            continue;
        }
        // Letters, digits, emoji and most signs are fine in a file name; path separators,
        // the characters other systems refuse, and characters that draw nothing or
        // reorder the text (controls, format characters, other separators) are not.
        bool keep = std::string_view("/\\:*?\"<>|").find(static_cast<char>(*c)) == std::string_view::npos || *c > 0x7f;
        // The test for values above 0x7f is needed because the cast to char keeps just the low
        // byte: U+012F ends in 0x2F, the slash, and would be refused by mistake.
        if (keep) {
            switch (utf8proc_category(static_cast<utf8proc_int32_t>(*c))) {
            // Joiners build emoji sequences and words of some scripts; other format
            // characters (bidirectional overrides among them) can disguise a name.
            case UTF8PROC_CATEGORY_CF: keep = *c == 0x200C || *c == 0x200D; break;
            case UTF8PROC_CATEGORY_CC:
            case UTF8PROC_CATEGORY_CS:
            case UTF8PROC_CATEGORY_CO:
            case UTF8PROC_CATEGORY_CN:
            case UTF8PROC_CATEGORY_ZL:
            case UTF8PROC_CATEGORY_ZP: keep = false; break;
            // Only the plain space stays; others, such as the no-break space U+00A0, become "_".
            case UTF8PROC_CATEGORY_ZS: keep = *c == ' '; break;
            default: break;
            }
        }
        if (keep) {
            out.append(text.substr(start, pos - start));
        } else {
            out += '_';
        }
    }
    // The loop checks the length before adding a character, so a four-byte one can overshoot the
    // limit by up to three bytes; the excess is cut here.
    out.resize(core::utf8_prefix(out, FILE_STEM_MAX_BYTES).size());
    return out;
}

// Compares the lowered texts, not by any locale's rules. "Work" and "work" come out equal, so a
// sort by this alone does not fix their order.
std::strong_ordering cmp_name_ci(std::string_view a, std::string_view b) {
    return core::to_lower_full(a).compare(core::to_lower_full(b)) <=> 0;
}

std::strong_ordering cmp_name_ci(const Folder& a, const Folder& b) { return cmp_name_ci(a.name, b.name); }

}  // namespace corvane::api

namespace corvane::app {

// Maps call ids to their output items. The pointers lead into output, so the array must outlive
// the map and stay unchanged.
std::map<std::string, const json::Value*, std::less<>> collect_call_ids(const json::Value::array_t& output) {
    std::map<std::string, const json::Value*, std::less<>> by_id;
    for (const auto& item : output) {
        if (!item.is_object()) continue;
        auto type = item.find("type");
        auto call_id = item.find("call_id");
        if (type == item.end() || !type->is_string() || *type != "function_call_output") continue;
        if (call_id == item.end() || !call_id->is_string()) continue;
        // When two outputs share a call id, the later one replaces the earlier.
        by_id[call_id->get<std::string>()] = &item;
    }
    return by_id;
}

std::map<std::string, const json::Value*, std::less<>> collect_call_ids(const json::Value& output) {
    if (!output.is_array()) return {};
    return collect_call_ids(output.get_ref<const json::Value::array_t&>());
}

}  // namespace corvane::app
