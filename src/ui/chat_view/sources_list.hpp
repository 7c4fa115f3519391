#pragma once
// The sources a server attached to a reply, distilled from the loose "sources"
// entries into numbered (title, link) rows under a collapsible "📚 {} Sources".

#include "src/core/json.hpp"
#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvane::ui::chat_view {

struct SourceRow {
    std::string title;
    std::optional<std::string> url;
    friend bool operator==(const SourceRow&, const SourceRow&) = default;
};

std::vector<SourceRow> source_rows(const std::vector<json::Value>& sources);

// Only web and mail addresses open from a reply; anything else stays plain text.
bool openable_link(std::string_view url);

void sources_list(gui::Ui& ui, const std::string& message_id, const std::vector<json::Value>& sources,
                  const ChatPalette& pal, ChatViewActions& actions);

}  // namespace corvane::ui::chat_view
