/*
 * Draws the chat search dialog: a text field that holds the focus, and below it either recent
 * chats or the results the App holds for the text. A frame runs in a fixed order: the field edits
 * the App's text, the state of the search picks the rows, Enter is read, the rows are painted
 * under their date labels, and a chosen chat is opened last. An Enter pressed before the answer
 * arrives is carried over in the App's search_open_first flag. The date groups are kept in the
 * context's temporary data, so that most of the work between keystrokes is painting.
 */
#include "src/ui/modals/dialogs.hpp"

#include "src/app/app.hpp"
#include "src/core/text.hpp"
#include "src/ui/widgets/date_texts.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <memory>
#include <functional>

namespace corvane::ui::modals {

namespace {

constexpr size_t RECENT_ROWS = 30;
constexpr float ROW_HEIGHT = 34;

// The date groups of the listed rows. Working a date's label out reads the
// zone's calendar, so they are kept until the rows or the minute change
// (labels change at local midnight); a keystroke reads them again.
struct ListedGroups {
    // Stands for the rows and the minute the groups were made from. Titles are left out, because
    // painting reads them from the rows and not from here.
    size_t key = 0;
    // Tells a slot that was never filled from one whose key happens to be 0.
    bool valid = false;
    std::vector<sidebar::DateGroup> groups;
};

// The returned reference points into the kept entry and lasts only until a later call replaces it,
// which is why the dialog takes a copy.
const std::vector<sidebar::DateGroup>& listed_groups(gui::Context& ctx, const std::vector<api::ChatListItem>& rows) {
    const sidebar::DateClock clock = sidebar::local_clock();
    const std::hash<std::string_view> hash;
    size_t key = rows.size() ^ static_cast<size_t>(clock.now / 60) * 0x9e3779b97f4a7c15ull;
    // The multiplication before each step makes the order count, so the same chats in another
    // order give another key. Groups hold positions in the list, and a reordered list must not
    // meet old ones.
    for (const api::ChatListItem& row : rows) {
        key = (key * 1099511628211ull) ^ hash(row.id);
        key = (key * 1099511628211ull) ^ static_cast<size_t>(row.updated_at);
    }
    auto& kept = ctx.data().get_temp_mut_or<std::shared_ptr<ListedGroups>>(gui::Id::make("search_chats_groups"),
                                                                             std::make_shared<ListedGroups>());
    if (!kept->valid || kept->key != key) {
        auto fresh = std::make_shared<ListedGroups>();
        fresh->key = key;
        fresh->valid = true;
        fresh->groups = sidebar::group_by_date(rows, clock);
        kept = std::move(fresh);
    }
    return kept->groups;
}

}  // namespace

// Copies the front of the list in the order it has. The smaller count is taken so the end never
// passes the list: 12 chats give 12 rows, 45 give the first 30.
std::vector<api::ChatListItem> collect_dialog_rows(const std::vector<api::ChatListItem>& chats) {
    return {chats.begin(), chats.begin() + static_cast<std::ptrdiff_t>(std::min(chats.size(), RECENT_ROWS))};
}

gui::Id search_field_id() { return gui::Id::make("search_chats_field"); }

void search_chats_dialog(gui::Ui& ui, app::App& app, float width, bool& open) {
    const Palette pal = palette(ui.ctx());
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    ui.horizontal([&](gui::Ui& row) {
        gui::Rect slot = row.allocate_exact_size({18, 18}, gui::Sense::none()).first;
        icons::draw_icon(row, IconKind::Search, slot, pal[Muted]);
        const gui::Id id = search_field_id();
        // The focus is asked for before the field runs, so that it can take this frame's typing,
        // and again afterwards, to take back focus dropped while it handled its input.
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
        if (field.changed()) app.search_text_changed();
        row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
            if (icons::icon_button(right, IconKind::Close, "Close", std::nullopt, 28).clicked()) open = false;
        });
    });
    ui.separator();

    // Text of spaces alone counts as no query, so the recent chats stay listed.
    const std::string_view query = core::trim(app.chat_search_text);
    const bool querying = !query.empty();
    const std::vector<api::ChatListItem> no_rows;
    const std::vector<api::ChatListItem> recent = collect_dialog_rows(app.chats);
    // Nothing in this frame replaces the App's lists. The App keeps only results of the
    // text in the box; until they come there are no rows, none of an earlier text.
    // A failed search leaves no rows either, and says so while its text is in the box.
    const std::optional<std::string> failure =
        querying && !app.search_due && app.search_sent_text == query ? app.search_watch.refusal() : std::nullopt;
    const bool answered = querying && !failure && app.search_results.has_value();
    // All three choices are existing vectors, so this binds without a copy and may refer straight
    // into the App's results. They have to stay in place until the rows are painted.
    const std::vector<api::ChatListItem>& rows = !querying ? recent : answered ? *app.search_results : no_rows;
    if (failure) {
        ui.add(gui::Label(gui::RichText("Search failed: " + *failure).size(14).color(pal[Danger])).wrap(true));
    } else if (answered && rows.empty()) {
        ui.add(gui::Label(gui::RichText("No results found").size(14).color(pal[Muted])).wrap(false));
    }
    // This tests the untrimmed text: Enter in an empty field does nothing, while Enter after only
    // spaces opens the first recent chat.
    const bool enter = ui.ctx().input().key_pressed(gui::Key::Enter) && !app.chat_search_text.empty();
    // Enter before the answer searches the text now and waits for its answer.
    if (enter && querying && !answered) app.search_and_open_first();
    bool first_chosen_by_enter = enter && (!querying || answered);
    // The flag is cleared as soon as an answer is there, even one without rows, so that it cannot
    // open a chat of some later search.
    if (app.search_open_first && answered) {
        app.search_open_first = false;
        first_chosen_by_enter = true;
    }
    const std::vector<sidebar::DateGroup> groups = listed_groups(ui.ctx(), rows);

    std::optional<std::string> chosen;
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make("search_chats_rows"))
        .max_height(400)
        .auto_shrink(false, true)
        .show_viewport(ui, [&](gui::Ui& list, gui::Rect visible) {
            const float gap = 1;
            list.spacing_mut().item_spacing.y = gap;
            // Row positions are measured from the top of the content, the same terms in which the
            // visible rectangle is compared below.
            const float origin = list.cursor().min.y;
            for (const sidebar::DateGroup& group : groups) {
                list.add_space(6);
                list.add(gui::Label(gui::RichText(group.label).size(12).color(pal[Muted])).wrap(false));
                for (size_t i = group.first; i < group.first + group.count; ++i) {
                    const api::ChatListItem& chat = rows[i];
                    // The first row is laid out even when scrolled out of sight, because Enter
                    // chooses it inside this loop.
                    const bool first = i == 0;
                    // Rows out of sight take their room and nothing else, a run of them at once.
                    const float top = list.cursor().min.y - origin;
                    if (!first && (top + ROW_HEIGHT < visible.min.y || top > visible.max.y)) {
                        size_t end = i + 1;
                        const size_t group_end = group.first + group.count;
                        if (top + ROW_HEIGHT < visible.min.y) {
                            // With the view starting 100 below this row's top, floor(100 / 35) = 2
                            // rows are skipped. The next row starts at 70 and ends at 104, so it
                            // is partly visible and gets painted.
                            const float rows_above = std::floor((visible.min.y - top) / (ROW_HEIGHT + gap));
                            end = std::min(group_end, i + std::max<size_t>(1, static_cast<size_t>(rows_above)));
                        } else {
                            end = group_end;
                        }
                        const float run = static_cast<float>(end - i);
                        // The space must equal that of the painted rows or the scroll bar would
                        // jump: three rows take 3 * 34 + 2 * 1 = 104.
                        list.allocate_space({list.available_width(), run * ROW_HEIGHT + (run - 1) * gap});
                        i = end - 1;
                        continue;
                    }
                    auto [rect, response] =
                        list.allocate_exact_size({list.available_width(), ROW_HEIGHT}, gui::Sense::click_only());
                    // While there is text the first row is lit without the pointer, showing what
                    // Enter will open.
                    if (response.hovered() || (first && !app.chat_search_text.empty())) {
                        list.painter().rect_filled(rect, kestrine::CornerRadius::same(10), pal[SecondaryFill]);
                    }
                    auto text = list.ctx().layout(
                        elided_text_job(sidebar::chat_row_title(chat.title), pal[Text], rect.width() - 20, 14));
                    list.painter().galley({rect.min.x + 10, rect.center().y - text->size.y / 2}, text, pal[Text]);
                    if (response.clicked() || (first && first_chosen_by_enter)) chosen = chat.id;
                }
            }
        });
    // Opening waits until the list is painted, and `chosen` is a copy of the id, so nothing here
    // still reads the rows. If the chat does not open, the dialog stays.
    if (chosen && open_listed_chat(app, *chosen)) open = false;
}

}  // namespace corvane::ui::modals
