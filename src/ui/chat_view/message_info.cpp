/*
 * Turns a reply's usage object into label and value texts and lays them out as a grid.
 * message_info_rows does the filtering and formatting without any drawing, and message_info_grid
 * draws what it returns.
 */
#include "src/ui/chat_view/message_info.hpp"

#include "src/ui/code_mode/slash_commands.hpp"

#include "gui/grid.hpp"
#include "gui/widgets.hpp"

#include <algorithm>

namespace corvane::ui::chat_view {

std::vector<std::pair<std::string, std::string>> message_info_rows(const json::Value& usage) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (!usage.is_object()) return rows;
    for (auto it = usage.begin(); it != usage.end(); ++it) {
        // Booleans, nulls, arrays and nested objects get no row.
        if (!it->is_number() && !it->is_string()) continue;
        std::string key = code_mode::replace_byte(it.key(), '_', ' ');
        // Numbers and texts share one path through the JSON writer, and the quotes it puts around
        // a text are trimmed afterwards: "total_tokens": 42 becomes "total tokens" and "42".
        std::string value = json::write_compact(*it);
        size_t start = value.find_first_not_of('"');
        size_t end = value.find_last_not_of('"');
        // An empty text is written as two quotes, so nothing is left to find; it keeps its row
        // with an empty value.
        value = start == std::string::npos ? std::string() : value.substr(start, end - start + 1);
        rows.emplace_back(std::move(key), std::move(value));
    }
    return rows;
}

void message_info_grid(gui::Ui& ui, const json::Value& usage) {
    if (!usage.is_object()) return;
    gui::Grid(gui::Id::make(std::string_view("message_info"))).num_columns(2).striped(false).show(ui, [&](gui::Ui& grid) {
        for (auto& [label, value] : message_info_rows(usage)) {
            grid.add(gui::Label(label).wrap(false));
            grid.add(gui::Label(value).wrap(false));
            grid.end_row();
        }
    });
}

}  // namespace corvane::ui::chat_view
