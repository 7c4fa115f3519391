// The chat's task list above the composer: a header that counts the completed
// tasks and folds the list, and one row per task with its status.

#include "src/ui/composer/composer.hpp"
#include "src/ui/widgets/icon_button.hpp"

#include "gui/widgets.hpp"

#include <fmt/core.h>

namespace corvane::ui::chat_view {

namespace {

// Every status gets the same 16 by 16 cell, so the task texts line up. "pending" and any unknown
// status end in the last branch, a plain ring.
void status_cell(gui::Ui& ui, const ChatPalette& pal, const std::string& status) {
    const gui::Rect cell = ui.allocate_exact_size({16, 16}, gui::Sense::none()).first;
    const gui::Stroke ring{1.3f, pal[Muted]};
    if (status == "completed") {
        ui.painter().circle_stroke(cell.center(), 7, ring);
        icons::draw_icon(ui, IconKind::Check, cell.expand(-3), pal[Muted]);
    } else if (status == "cancelled") {
        icons::draw_icon(ui, IconKind::Close, cell.expand(-2), pal[Muted]);
    } else if (status == "in_progress") {
        gui::Spinner().size(14).color(pal[Text]).paint_at(ui, gui::rect_from_center_size(cell.center(), {14, 14}));
        // The spinner moves only when frames are drawn, so it asks for the next one for as long as
        // such a task is visible.
        ui.ctx().request_repaint();
    } else {
        ui.painter().circle_stroke(cell.center(), 7, ring);
    }
}

}  // namespace

// completed is only shown, so the caller must count it from the same tasks. open is a copy: a
// click stores the new state under open_id, where the caller has to read it for the next frame.
void task_panel(gui::Ui& ui, const ChatPalette& pal, const std::vector<json::Value>& tasks, size_t completed,
                bool open, gui::Id open_id) {
    auto header = ui.allocate_ui_with_layout(
        {ui.available_width(), 20}, gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& row) {
            const gui::Rect icon = row.allocate_exact_size({16, 16}, gui::Sense::none()).first;
            icons::draw_icon(row, IconKind::Document, icon, pal[Muted]);
            row.label(gui::RichText(task_summary(completed, tasks.size())).size(14.5f).color(pal[Muted]));
            row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
                const gui::Rect chevron = right.allocate_exact_size({14, 14}, gui::Sense::none()).first;
                icons::draw_icon(right, open ? IconKind::ChevronDown : IconKind::ChevronRight, chevron, pal[Muted]);
            });
        });
    // Laid over the header once its size is known, which makes the whole line clickable, with the
    // summary as its name.
    const gui::Response click = ui.interact_with_role(header.response.rect, open_id.with("header"),
                                                      gui::Sense::click_only(), gui::WidgetRole::Button,
                                                      task_summary(completed, tasks.size()));
    if (click.clicked()) {
        // Flipping the copy as well lets the rows below appear or vanish in this same frame.
        open = !open;
        ui.data().insert_temp(open_id, open);
    }
    if (!open) return;
    ui.add_space(4);
    for (size_t i = 0; i < tasks.size(); ++i) {
        const TaskRow task = read_task(tasks[i]);
        const bool finished = task.status == "completed" || task.status == "cancelled";
        // The index keeps widget ids apart when two tasks have the same text.
        ui.push_id(i, [&](gui::Ui& slot) {
            slot.allocate_ui_with_layout({slot.available_width(), 20}, gui::Layout::left_to_right(gui::Align::Center),
                                         [&](gui::Ui& row) {
                status_cell(row, pal, task.status);
                // Numbers start at 1, so the task at index 0 reads "1. " and its content; a task
                // without content still shows its number.
                gui::RichText label = gui::RichText(fmt::format("{}. {}", i + 1, task.content)).size(14.5f);
                if (finished) label.color(pal[Muted]).strikethrough();
                else label.color(pal[Text]);
                row.label(label);
            });
        });
    }
}

}  // namespace corvane::ui::chat_view
