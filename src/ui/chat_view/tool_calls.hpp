#pragma once
// The tool calls of a reply as one collapsible group: "Exploring" with a spinner
// while calls run, else "Explored", then the tools' names with repeat counts.
// Opened, each call is a details section with its arguments and result.

#include "src/chat/markup.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gui::markdown {
class Cache;
}

namespace corvane::ui::chat_view {

// Distinct names in first-seen order with how often each was called.
std::vector<std::pair<std::string, size_t>> count_names(const std::vector<chat::ToolCallEntry>& calls);
// "3 A" for a name called three times, "B" for one called once.
std::vector<std::string> counted_labels(const std::vector<std::pair<std::string, size_t>>& counts);
// The Markdown body of one call's section.
std::string tool_call_body(const chat::ToolCallEntry& call);

void tool_call_group(gui::Ui& ui, gui::markdown::Cache& cache, const ChatPalette& pal, std::string_view message_id,
                     uint64_t number, const std::vector<chat::ToolCallEntry>& calls, bool message_done);

}  // namespace corvane::ui::chat_view
