#include "src/app/rules/list_building.hpp"

#include <fmt/core.h>

namespace corvane::app {

std::vector<std::string> quote_lines(std::string_view text) {
    std::vector<std::string> quoted;
    for (std::string_view line : core::split_lines(text)) {
        quoted.push_back(line.empty() ? std::string(">") : "> " + std::string(line));
    }
    return quoted;
}

std::vector<std::string> collect_models_without_vision(const std::vector<std::string>& ids,
                                                       const std::vector<api::Model>& models) {
    return collect_models_without_vision(ids, models,
                                         [](const api::Model& m) { return api::model_has_capability(m, "vision"); });
}

std::vector<Json> collect_export_items(std::string_view text) {
    std::vector<Json> items;
    for (std::string_view line : core::split_lines(text)) {
        if (auto value = json::parse(line)) items.push_back(std::move(value).value());
    }
    return items;
}

std::vector<std::string> strs_to_strings(const std::vector<std::string_view>& texts) {
    return std::vector<std::string>(texts.begin(), texts.end());
}

std::vector<std::string> collect_array_strings(const Json& array) {
    std::vector<std::string> strings;
    if (!array.is_array()) return strings;
    for (const Json& element : array) {
        if (element.is_string()) strings.push_back(element.get<std::string>());
    }
    return strings;
}

std::vector<std::string> collect_relaunch_args(const std::vector<std::string>& args) {
    if (args.empty()) return {};
    return std::vector<std::string>(args.begin() + 1, args.end());
}

}  // namespace corvane::app

namespace corvane::api {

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

}  // namespace corvane::api

namespace corvane::chat {

std::vector<std::string> collect_unquoted_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : core::split_lines(text)) {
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

namespace corvane::agent {

std::vector<json::Value> collect_read_only_tools(const std::vector<json::Value>& definitions) {
    std::vector<json::Value> kept;
    for (const auto& definition : definitions) {
        if (!definition.is_object()) continue;
        auto function = definition.find("function");
        if (function == definition.end() || !function->is_object()) continue;
        auto name = function->find("name");
        if (name == function->end() || !name->is_string()) continue;
        const auto& text = name->get_ref<const std::string&>();
        if (text == "edit_file" || text == "write_file" || text == "run_command") continue;
        kept.push_back(definition);
    }
    return kept;
}

}  // namespace corvane::agent

namespace corvane::agent::tools {

std::vector<std::string_view> collect_tail_chars(std::string_view text, size_t count) {
    // Character boundaries, found walking forwards so that no sequence is split.
    std::vector<size_t> starts;
    size_t pos = 0;
    while (pos < text.size()) {
        starts.push_back(pos);
        (void)core::decode_utf8(text, pos);
    }
    std::vector<std::string_view> tail;
    size_t end = text.size();
    for (size_t i = starts.size(); i > 0 && tail.size() < count; --i) {
        tail.push_back(text.substr(starts[i - 1], end - starts[i - 1]));
        end = starts[i - 1];
    }
    return tail;
}

}  // namespace corvane::agent::tools

namespace corvane::ui::code_mode {

std::string replace_byte(std::string_view text, char from, char to) {
    std::string out(text);
    for (char& c : out) {
        if (c == from) c = to;
    }
    return out;
}

}  // namespace corvane::ui::code_mode

namespace corvane::ui::workspace {

bool matches_query(std::string_view search, std::string_view field) {
    if (search.empty()) return true;
    return core::to_lower_full(field).find(core::to_lower_full(search)) != std::string::npos;
}

std::vector<std::string_view> search_fields(const api::Note& note) { return {note.title}; }
std::vector<std::string_view> search_fields(const api::Tool& tool) { return {tool.name}; }
std::vector<std::string_view> search_fields(const api::Model& model) {
    return {model.name.empty() ? std::string_view(model.id) : std::string_view(model.name), model.id};
}
std::vector<std::string_view> search_fields(const api::Prompt& prompt) { return {prompt.name, prompt.command}; }
std::vector<std::string_view> search_fields(const api::Knowledge& knowledge) { return {knowledge.name}; }

}  // namespace corvane::ui::workspace

namespace corvane::ui::code {

std::vector<std::string> collect_nonblank_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (;;) {
        size_t end = text.find('\n', pos);
        std::string_view piece = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!core::is_blank(piece)) lines.emplace_back(core::trim_end(piece));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> collect_snippet_commands(const std::vector<std::string>& lines) {
    std::vector<std::string> commands;
    for (const auto& line : lines) {
        std::string_view rest = core::trim_start(line);
        if (rest.starts_with("$ ")) commands.emplace_back(rest.substr(2));
    }
    return commands;
}

std::vector<std::string> collect_line_numbers(int64_t first, int64_t last) {
    std::vector<std::string> numbers;
    if (first > last) return numbers;
    // Stops at `last` itself, so the largest number cannot overflow the loop.
    for (int64_t n = first;; ++n) {
        numbers.push_back(std::to_string(n));
        if (n == last) break;
    }
    return numbers;
}

std::vector<std::string> collect_terminal_args(std::string_view shell, std::string_view option, std::string_view script,
                                               const std::vector<std::string>& extra) {
    std::vector<std::string> args{std::string(shell), std::string(option), std::string(script)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace corvane::ui::code
