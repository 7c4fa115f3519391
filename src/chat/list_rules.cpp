/*
 * Appends image parts to a JSON content list in URL order, and splits a text into lines with one
 * quote marker taken off each.
 */
#include "src/chat/list_rules.hpp"

#include "src/core/text.hpp"

namespace corvane::app {

void image_url_parts(const std::vector<std::string>& data_urls, json::Value& content) {
    for (const auto& url : data_urls) {
        content.push_back(json::Value{{"type", "image_url"}, {"image_url", json::Value{{"url", url}}}});
    }
}

}  // namespace corvane::app

namespace corvane::chat {

std::vector<std::string> collect_unquoted_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : core::split_lines(text)) {
        // The longer marker is tested first: "> a" gives "a", while ">> a" gives "> a".
        if (line.starts_with("> ")) {
            line.remove_prefix(2);
        } else if (line.starts_with('>')) {
            line.remove_prefix(1);
        }
        lines.emplace_back(line);
    }
    return lines;
}

}  // namespace corvane::chat
