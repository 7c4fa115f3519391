/*
 * Gathers answer texts in one pass over an output list, in item order, flattening the content of
 * message items through content_text and passing over whatever isn't a message object.
 */
#include "src/chat/output_texts.hpp"

#include "src/core/json_lists.hpp"
#include "src/core/text.hpp"

namespace corvane::chat {

namespace {

std::string content_text(const json::Value& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string out;
    for (const auto& part : core::collect_text_parts(content)) out += part;
    return out;
}

}  // namespace

std::vector<std::string> collect_output_texts(const json::Value& output) {
    std::vector<std::string> out;
    if (!output.is_array()) return out;
    for (const auto& item : output) {
        if (!item.is_object()) continue;
        auto type = item.find("type");
        if (type == item.end() || !type->is_string() || *type != "message") continue;
        auto content = item.find("content");
        // A message without "content" gives an empty text, which the blank test then drops.
        std::string text = content == item.end() ? std::string() : content_text(*content);
        if (!core::is_blank(text)) out.push_back(std::move(text));
    }
    return out;
}

}  // namespace corvane::chat
