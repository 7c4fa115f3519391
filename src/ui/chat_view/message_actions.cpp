/*
 * Draws the buttons under a message and turns each click into a request pushed to `actions`;
 * nothing in the chat changes here. What appears depends on the chat (on the server or not), on
 * the message (usage, rating, siblings) and on the caller's ActionRowState. While a reply runs,
 * the buttons that would alter or fork the conversation are left out, but copying, reading aloud,
 * info and rating stay. Ratings and token totals come from loosely typed server JSON through one
 * tolerant reader that falls back to 0.
 */
#include "src/ui/chat_view/message_actions.hpp"

#include "src/core/text.hpp"

#include "src/ui/chat_view/branch_switcher.hpp"
#include "src/ui/chat_view/message_info.hpp"
#include "src/ui/widgets/icon_button.hpp"

#include "gui/tooltip.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::ui::chat_view {

namespace {

constexpr float kButton = 30;

// A whole number of an object's entry; a non-negative one must fit a signed 64-bit integer.
int64_t whole_number(const std::optional<json::Value>& object, const char* key) {
    if (!object || !object->is_object()) return 0;
    auto it = object->find(key);
    if (it == object->end()) return 0;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        // One past INT64_MAX, 9223372036854775808, gives 0 instead of wrapping to a negative
        // number.
        return v <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(v) : 0;
    }
    // Signed values such as a rating of -1 are read here; 4.5 or the text "5" falls through to 0.
    if (it->is_number_integer()) return it->get<int64_t>();
    return 0;
}

}  // namespace

int64_t message_rating(const chat::Message& message) { return whole_number(message.annotation, "rating"); }
int64_t total_tokens(const chat::Message& message) { return whole_number(message.usage, "total_tokens"); }

void message_actions(gui::Ui& ui, const chat::ChatState& chat, const chat::Message& message, const ChatPalette& pal,
                     ChatViewActions& actions, const ActionRowState& state) {
    using icons::icon_button;
    // Fork and the ratings need a chat the server knows; a temporary chat does not count even if
    // it has an id.
    const bool on_server = chat.id.has_value() && !chat.temporary;
    // The row is as tall as its buttons, so the switcher and the count sit on their middle.
    ui.set_min_height(kButton);
    // A wrapping row puts its items at the top: the switcher gets a group as tall as the
    // buttons so that its arrows and count stand on their middle.
    if (const auto siblings = switchable_siblings(chat, message); siblings.size() >= 2) {
        const auto at = std::find(siblings.begin(), siblings.end(), message.id);
        // The position only serves to measure the label; a message not among its siblings is
        // measured as the first.
        const size_t pos = at == siblings.end() ? 0 : static_cast<size_t>(at - siblings.begin());
        const gui::Spacing& sp = ui.spacing();
        auto width_of = [&](const std::string& t, float size) {
            return ui.ctx().layout_no_wrap(t, gui::FontSelection{size, gui::FontFamily::proportional()}, pal[Muted])->size.x;
        };
        // The group's width must be known before it is laid out, so it is summed from its parts.
        // Each arrow is its glyph plus padding on both sides: a glyph of 6 with padding 4 makes 2
        // * (6 + 8) = 28.
        const float arrows = 2 * (width_of("\u2039", ui.style().font(gui::TextStyle::Button).size) + 2 * sp.button_padding.x);
        // The third of five siblings is measured as "3/5", and two gaps separate the three items.
        // This has to match the font sizes and spacing branch_switcher draws with.
        const float width = arrows + width_of(fmt::format("{}/{}", pos + 1, siblings.size()), 12) + 2 * sp.item_spacing.x;
        ui.allocate_ui_with_layout({width, kButton}, gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& group) {
            branch_switcher(group, chat, message, pal[Muted], actions);
        });
    }
    if (!state.busy && icon_button(ui, IconKind::Edit, "Edit", std::nullopt, kButton).clicked())
        actions.push(StartEdit{message.id, message.content});
    if (icon_button(ui, IconKind::Copy, "Copy", std::nullopt, kButton).clicked())
        actions.push(Copy{chat::plain_text(message)});
    // Stop and Read aloud push the same ReadAloud request; only the icon, tip and colour tell them
    // apart here.
    if (state.speaking_message_id == message.id) {
        if (icon_button(ui, IconKind::Stop, "Stop reading", pal[Text], kButton).clicked())
            actions.push(ReadAloud{message.id, chat::plain_text(message)});
    } else if (icon_button(ui, IconKind::Speaker, "Read aloud", std::nullopt, kButton).clicked()) {
        actions.push(ReadAloud{message.id, chat::plain_text(message)});
    }
    if (message.usage) {
        // The tip text is empty because the usage table is the popup.
        gui::Response info = icon_button(ui, IconKind::Info, "", std::nullopt, kButton);
        const json::Value usage = *message.usage;
        gui::on_hover_ui(info, [&](gui::Ui& tip) { message_info_grid(tip, usage); }, 4);
    }
    if (!state.busy && on_server && state.server_forks && icon_button(ui, IconKind::Fork, "Fork chat", std::nullopt, kButton).clicked())
        actions.push(Fork{message.id});
    if (on_server) {
        const int64_t rating = message_rating(message);
        // Only the sign of the rating picks the lit thumb, so 1 and 10 look alike and 0 lights
        // neither. A click sends 1 or -1 whatever the present rating is.
        if (icon_button(ui, IconKind::ThumbsUp, "Good response",
                        rating > 0 ? std::optional<gui::Color>(pal[Success]) : std::nullopt, kButton)
                .clicked())
            actions.push(Rate{message.id, 1});
        if (icon_button(ui, IconKind::ThumbsDown, "Bad response",
                        rating < 0 ? std::optional<gui::Color>(pal[Danger]) : std::nullopt, kButton)
                .clicked())
            actions.push(Rate{message.id, -1});
    }
    if (!state.busy && state.is_current &&
        icon_button(ui, IconKind::Continue, "Continue response", std::nullopt, kButton).clicked())
        actions.push(Continue{message.id});
    if (!state.busy && icon_button(ui, IconKind::Regenerate, "Regenerate", std::nullopt, kButton).clicked())
        actions.push(Regenerate{message.id});
    if (!state.busy && icon_button(ui, IconKind::Delete, "Delete", std::nullopt, kButton).clicked())
        actions.push(Delete{message.id});
    // Usage without a whole "total_tokens" is still shown, as a count of 0.
    if (state.show_usage && message.usage) {
        ui.add(gui::Label(gui::RichText(core::counted(total_tokens(message), "token", "tokens")).size(12).color(pal[Muted]))
                   .wrap(false));
    }
}

}  // namespace corvane::ui::chat_view
