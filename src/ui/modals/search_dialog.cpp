#include "src/ui/modals/dialogs.hpp"

#include "src/app/app.hpp"
#include "src/core/text.hpp"
#include "src/ui/date_texts.hpp"
#include "src/ui/icon_button.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/palette.hpp"
#include "src/ui/sidebar_rules.hpp"
#include "src/ui/widgets.hpp"

#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

#include <algorithm>

namespace corvane::ui::modals {

namespace {

constexpr size_t RECENT_ROWS = 30;
constexpr float ROW_HEIGHT = 34;

}  // namespace

gui::Id search_field_id() { return gui::Id::make("search_chats_field"); }

void search_chats_dialog(gui::Ui& ui, app::App& app, float width, bool& open) {
    const Palette pal = palette(ui.ctx());
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    ui.horizontal([&](gui::Ui& row) {
        gui::Rect slot = row.allocate_exact_size({18, 18}, gui::Sense::none()).first;
        icons::draw_icon(row, IconKind::Search, slot, pal[Muted]);
        const gui::Id id = search_field_id();
        row.ctx().memory().request_focus(id);
        gui::Response field = gui::TextEdit::singleline(app.chat_search_text)
                                  .id(id)
                                  .frame(false)
                                  .margin(gui::Margin{})
                                  .font_size(16)
                                  .hint_text(gui::RichText("Search").size(16).color(pal[Muted]))
                                  .desired_width(std::max(row.available_width() - 36, 0.0f))
                                  .ui(row);
        row.ctx().memory().request_focus(id);
        if (field.changed()) app.search_chats();
        row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
            if (icons::icon_button(right, IconKind::Close, "Close", std::nullopt, 28).clicked()) open = false;
        });
    });
    ui.separator();

    const bool querying = !core::is_blank(app.chat_search_text);
    // Pointers into the App's lists: nothing in this frame replaces them.
    std::vector<const api::ChatListItem*> rows;
    if (querying) {
        if (app.search_results) {
            for (const auto& chat : *app.search_results) rows.push_back(&chat);
        }
    } else {
        for (size_t i = 0; i < std::min(app.chats.size(), RECENT_ROWS); ++i) rows.push_back(&app.chats[i]);
    }
    if (querying && rows.empty()) {
        ui.add(gui::Label(gui::RichText("No results found").size(14).color(pal[Muted])).wrap(false));
    }
    const bool enter = ui.ctx().input().key_pressed(gui::Key::Enter);
    const bool first_chosen_by_enter = enter && !app.chat_search_text.empty();

    std::optional<std::string> chosen;
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make("search_chats_rows"))
        .max_height(400)
        .auto_shrink(false, true)
        .show_viewport(ui, [&](gui::Ui& list, gui::Rect visible) {
            list.spacing_mut().item_spacing.y = 1;
            std::string group;
            const float origin = list.cursor().min.y;
            for (size_t i = 0; i < rows.size(); ++i) {
                const api::ChatListItem& chat = *rows[i];
                std::string label = date_group_label(chat.updated_at);
                if (label != group) {
                    list.add_space(6);
                    list.add(gui::Label(gui::RichText(label).size(12).color(pal[Muted])).wrap(false));
                    group = std::move(label);
                }
                const bool first = i == 0;
                // Rows out of sight take their room and nothing else.
                const float top = list.cursor().min.y - origin;
                if (!first && (top + ROW_HEIGHT < visible.min.y || top > visible.max.y)) {
                    list.allocate_space({list.available_width(), ROW_HEIGHT});
                    continue;
                }
                auto [rect, response] =
                    list.allocate_exact_size({list.available_width(), ROW_HEIGHT}, gui::Sense::click_only());
                if (response.hovered() || (first && !app.chat_search_text.empty())) {
                    list.painter().rect_filled(rect, kestrine::CornerRadius::same(10), pal[SecondaryFill]);
                }
                auto text = list.ctx().layout(
                    elided_text_job(sidebar::chat_row_title(chat.title), pal[Text], rect.width() - 20, 14));
                list.painter().galley({rect.min.x + 10, rect.center().y - text->size.y / 2}, text, pal[Text]);
                if (response.clicked() || (first && first_chosen_by_enter)) chosen = chat.id;
            }
        });
    if (chosen && open_listed_chat(app, *chosen)) open = false;
}

}  // namespace corvane::ui::modals
