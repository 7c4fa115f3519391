/*
 * Stacks one user message from top to bottom: pictures, a chip for each other attachment, the text
 * bubble and a row of buttons. Whether the pointer is over the message has to be known before the
 * buttons are drawn, so the test uses the rectangle the message covered in the previous frame,
 * kept in the ui's temporary data under the message id. Clicks change nothing here; they push
 * requests into the ChatViewActions passed in. Attachments are raw JSON, so field types are
 * checked before use and odd entries fall back to defaults.
 */
#include "src/ui/chat_view/user_message.hpp"

#include "src/app/app.hpp"
#include "src/core/json_lists.hpp"
#include "src/ui/chat_view/branch_switcher.hpp"
#include "src/ui/chat_view/image_attachment.hpp"
#include "src/ui/widgets/icon_button.hpp"

#include "gui/frame.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::ui::chat_view {

// Unsigned and signed integers are separate kinds of JSON value, so both are tested. Fractions,
// strings and negative numbers end in the empty text, which user_file_chip takes as "no size to
// show".
std::string file_size_text(const json::Value& size) {
    uint64_t n = 0;
    if (size.is_number_unsigned()) n = size.get<uint64_t>();
    else if (size.is_number_integer() && size.get<int64_t>() >= 0) n = static_cast<uint64_t>(size.get<int64_t>());
    else return {};
    if (n < 1024) return fmt::format("{} B", n);
    if (n < 1048576) return fmt::format("{:.0f} KB", static_cast<double>(n) / 1024.0);
    // Megabytes are the largest unit: 1468006 bytes give "1.4 MB" and 2147483648 give "2048.0 MB".
    return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
}

FileChip file_chip(const json::Value& entry) {
    // These defaults stay for whatever the entry lacks or holds in another type, so even an entry
    // that is not an object gets a chip reading "file".
    FileChip chip{"\U0001F4C4", "file", ""};
    if (!entry.is_object()) return chip;
    if (auto it = entry.find("name"); it != entry.end() && it->is_string()) chip.name = it->get<std::string>();
    if (auto it = entry.find("type"); it != entry.end() && it->is_string() && it->get<std::string>() == "collection")
        chip.icon = "\U0001F4DA";
    if (auto it = entry.find("size"); it != entry.end()) chip.size = file_size_text(*it);
    return chip;
}

void user_text_bubble(gui::Ui& ui, const ChatPalette& pal, float max_width, const std::string& text) {
    gui::Frame::none()
        .set_fill(pal[Surface])
        .set_corner_radius(gui::CornerRadius::same(18))
        .set_inner_margin({14, 14, 9, 9})
        .show(ui, [&](gui::Ui& inner) {
            // The limit holds for the text alone; the frame's margins of 14 on each side come on
            // top, so a full bubble is max_width + 28 wide.
            inner.set_max_width(max_width);
            inner.add(gui::Label(gui::RichText(text).size(15)).wrap(true).selectable(true));
        });
}

void user_file_chip(gui::Ui& ui, const ChatPalette& pal, const FileChip& chip) {
    // The texts are laid out before the frame exists because its size must be known when the space
    // is allocated. The same blocks are then drawn, so measured and shown widths agree.
    const gui::FontSelection body = ui.style().font(gui::TextStyle::Body);
    auto icon = ui.painter().layout_no_wrap(chip.icon, body, ui.visuals().text_color());
    auto name = ui.painter().layout_no_wrap(chip.name, body, ui.visuals().strong_text_color());
    // Stays null when there is no size text; the width sum and the row below then leave out both
    // the text and its gap.
    std::shared_ptr<const gui::TextBlock> size;
    if (!chip.size.empty()) size = ui.painter().layout_no_wrap(chip.size, {12, gui::FontFamily::proportional()}, pal[Muted]);
    const float gap = ui.spacing().item_spacing.x;
    float width = icon->size.x + gap + name->size.x;
    if (size) width += gap + size->size.x;
    const float height = std::max({icon->size.y, name->size.y, ui.spacing().interact_size.y});
    // The frame is as wide as what it holds, at the column's right edge; a plain row in
    // the right-aligned column would stretch it across the whole column.
    const gui::Vec2 outer{width + 20 + 2, height + 12 + 2};
    // The 20 and 12 in the outer size are the frame's margins, 10 + 10 across and 6 + 6 down, and
    // each 2 is the border on both sides. A row of 100 by 20 thus takes 122 by 34. Change the
    // margins or the stroke and these sums together.
    ui.allocate_ui_with_layout(outer, gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& slot) {
        gui::Frame::none()
            .set_stroke(gui::Stroke{1, pal[Border]})
            .set_corner_radius(gui::CornerRadius::same(10))
            .set_inner_margin({10, 10, 6, 6})
            .show(slot, [&](gui::Ui& inner) {
                // Read left to right whatever the column's direction: icon, name, size.
                inner.with_layout(gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& row) {
                    row.label(icon);
                    row.label(name);
                    if (size) row.label(size);
                });
            });
    });
}

bool hover_icon_button(bool hovered, gui::Ui& ui, IconKind icon, const std::string& hover_text) {
    if (hovered) return icons::icon_button(ui, icon, hover_text, std::nullopt, 30).clicked();
    // The same button in a transparent colour, without hover text and with its click ignored,
    // holds the place so that the neighbours do not shift when the pointer arrives.
    icons::icon_button(ui, icon, "", gui::Color::TRANSPARENT, 30);
    return false;
}

void user_message_actions(gui::Ui& ui, const chat::ChatState& chat, const chat::Message& message,
                          const ChatPalette& pal, bool hovered, bool busy, ChatViewActions& actions) {
    // The row runs from right to left, so the first button drawn is the rightmost. Delete and Edit
    // are withheld while this or another message is unfinished; Copy stays available.
    if (message.done && !busy) {
        if (hover_icon_button(hovered, ui, IconKind::Delete, "Delete")) actions.push(Delete{message.id});
        if (hover_icon_button(hovered, ui, IconKind::Edit, "Edit")) actions.push(StartEdit{message.id, message.content});
    }
    if (hover_icon_button(hovered, ui, IconKind::Copy, "Copy")) actions.push(Copy{message.content});
    // The switcher reads left to right inside this right-to-left row: a group just as wide.
    if (switchable_siblings(chat, message).size() >= 2) {
        const gui::Spacing& sp = ui.spacing();
        auto width_of = [&](const std::string& t, float size) {
            return ui.ctx().layout_no_wrap(t, gui::FontSelection{size, gui::FontFamily::proportional()}, pal[Muted])->size.x;
        };
        // Room for two arrow buttons, each a glyph with padding on both sides, a counter of up to
        // three digits on either side of the slash, and the two gaps between these three parts. It
        // has to follow what branch_switcher draws.
        const float arrows = 2 * (width_of("\u2039", ui.style().font(gui::TextStyle::Button).size) + 2 * sp.button_padding.x);
        const float width = arrows + width_of("000/000", 12) + 2 * sp.item_spacing.x;
        ui.allocate_ui_with_layout({width, 30}, gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& group) {
            branch_switcher(group, chat, message, pal[Muted], actions);
        });
    }
}

void user_message(gui::Ui& ui, app::App& app, const chat::ChatState& chat, const chat::Message& message,
                  const ChatPalette& pal, float max_width, bool busy, ChatViewActions& actions) {
    const gui::Id rect_id = gui::Id::make(std::string_view("user_msg_rect")).with(message.id);
    const std::optional<gui::Rect> last = ui.data().get_temp<gui::Rect>(rect_id);
    // In a message's first frame there is no stored rectangle, so it counts as not hovered.
    const bool hovered = last && ui.rect_contains_pointer(*last);
    const float top = ui.cursor().min.y;
    // The empty rectangle is neutral in a union, so parts the message lacks add nothing.
    gui::Rect covered = gui::Rect::nothing();

    const json::Value files(message.files);
    const std::vector<std::string> images = core::collect_image_urls(files);
    if (!images.empty()) {
        const ImageResolver resolve = [&app](const std::string& url) { return app.image_uri(url); };
        // Many pictures wrap inside the column.
        covered = gui::union_rect(covered, ui.horizontal_wrapped([&](gui::Ui& row) {
            for (const std::string& url : images) image_attachment(row, resolve, url, 220);
        }).response.rect);
    }
    for (const json::Value& entry : message.files) {
        // For an entry that is not an object this iterator is a mere filler; the is_object test in
        // the next condition comes first and keeps it from being dereferenced.
        auto type = entry.is_object() ? entry.find("type") : entry.end();
        // Pictures were drawn above from the collected URLs, so a chip here would show them twice.
        if (entry.is_object() && type != entry.end() && type->is_string() && type->get<std::string>() == "image") continue;
        covered = gui::union_rect(covered, 
            ui.with_layout(ui.layout(), [&](gui::Ui& line) { user_file_chip(line, pal, file_chip(entry)); }).response.rect);
    }
    if (!message.content.empty()) {
        covered = gui::union_rect(covered, 
            ui.with_layout(ui.layout(), [&](gui::Ui& b) { user_text_bubble(b, pal, max_width, message.content); })
                .response.rect);
    }
    // The row takes its 30 points whether or not its buttons show, so hovering does not move the
    // messages below.
    const gui::Vec2 row_size{ui.available_width(), 30};
    auto row = ui.allocate_ui_with_layout(row_size, gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& r) {
        user_message_actions(r, chat, message, pal, hovered, busy, actions);
    });
    // The button row belongs to the hover area; otherwise the buttons would vanish as the pointer
    // moved onto them.
    covered = gui::union_rect(covered, row.response.rect);
    (void)top;
    // The message moved under a still pointer (the view scrolled, a dialog above it closed):
    // one more frame shows its buttons as the pointer now finds it.
    if (last && *last != covered && ui.rect_contains_pointer(covered) != hovered) ui.ctx().request_repaint();
    ui.data().insert_temp(rect_id, covered);
}

}  // namespace corvane::ui::chat_view
