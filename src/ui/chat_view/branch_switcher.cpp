/*
 * Draws the small row that steps between alternative messages. branch_switcher asks
 * switchable_siblings for the ordered ids, finds the message among them and draws an arrow on each
 * side of a counter. A click leaves the chat as it is and pushes a SelectBranch request into the
 * caller's actions.
 */
#include "src/ui/chat_view/branch_switcher.hpp"

#include "gui/widgets.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::ui::chat_view {

std::vector<std::string> switchable_siblings(const chat::ChatState& chat, const chat::Message& message) {
    std::vector<std::string> siblings = chat.siblings_of(message.id);
    // Without a model index there is nothing to narrow by, so the full list stands.
    if (!message.model_idx) return siblings;
    // Several models answered the parent: step only through this model's replies.
    if (!chat.model_reply_ids(message.parent_id.value_or(std::string()))) return siblings;
    std::vector<std::string> narrowed;
    for (const std::string& id : siblings) {
        auto it = chat.messages.find(id);
        if (it != chat.messages.end() && it->second.model_idx == message.model_idx) narrowed.push_back(id);
    }
    return narrowed;
}

void branch_switcher(gui::Ui& ui, const chat::ChatState& chat, const chat::Message& message, gui::Color colour,
                     ChatViewActions& actions) {
    const std::vector<std::string> siblings = switchable_siblings(chat, message);
    if (siblings.size() < 2) return;
    auto found = std::find(siblings.begin(), siblings.end(), message.id);
    // An id missing from the list counts as the first. With at least two entries, and each arrow
    // enabled only while its neighbour exists, pos - 1 and pos + 1 stay inside the list.
    const size_t pos = found == siblings.end() ? 0 : static_cast<size_t>(found - siblings.begin());
    if (ui.add_enabled(pos > 0, gui::Button("\u2039").frame(false)).clicked())
        actions.push(SelectBranch{siblings[pos - 1]});
    // Straight into the row: a nested area would stand as tall as the row and push "›" down.
    const std::optional<gui::Color> text_colour = ui.visuals().override_text_color;
    // Overridden for the counter alone and put back below, so later widgets keep their colour.
    ui.visuals_mut().override_text_color = colour;
    ui.add(gui::Label(gui::RichText(fmt::format("{}/{}", pos + 1, siblings.size())).size(12))
               .wrap(false)
               .selectable(false));
    ui.visuals_mut().override_text_color = text_colour;
    if (ui.add_enabled(pos + 1 < siblings.size(), gui::Button("\u203A").frame(false)).clicked())
        actions.push(SelectBranch{siblings[pos + 1]});
}

}  // namespace corvane::ui::chat_view
