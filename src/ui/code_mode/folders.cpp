/*
 * Draws the switch between the chat and code modes and the card of project folders, and turns
 * clicks on them into changes of the app's config. Both functions run anew on each frame and work
 * in the same two steps: they draw from the config as it stands and only note what was clicked,
 * then act on the note once drawing is done. Thus one frame shows one state throughout, and a list
 * never changes while its rows are laid out. Switching the mode and removing a folder save the
 * config here, while adding or picking a folder goes through app::code_mode.
 */
#include "src/ui/code_mode/code_mode.hpp"

#include "src/agent/tools/text.hpp"
#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/ui/code_mode/paths.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/widgets.hpp"

#include <algorithm>

namespace corvane::ui::code_mode {

using icons::IconKind;

namespace {

gui::FontSelection font(float size) { return {size, gui::FontFamily::proportional()}; }

// Text is painted from its top left corner, so half its height is taken off to centre it on the
// given line: with the middle at y 100 and a block 18 high, painting starts at 91.
void paint_centered(gui::Ui& ui, const std::shared_ptr<const gui::TextBlock>& block, float x, float middle,
                    gui::Color colour) {
    ui.painter().galley({x, middle - block->size.y / 2}, block, colour);
}

}  // namespace

// Two segments of 34 by 30 sit in the 72 by 34 plate with a rim of 2 all round: the first spans 2
// to 36, the second 36 to 70. The plate itself only senses hovering; the clicks belong to the
// segments.
void mode_switch(app::App& app, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    auto [area, response] = ui.allocate_exact_size({72, 34}, gui::Sense::hover_only());
    (void)response;
    ui.painter().rect_filled(area, gui::CornerRadius::same(11), pal[Raised]);
    struct Segment {
        app::AppMode mode;
        IconKind icon;
        const char* tooltip;
    };
    static constexpr Segment SEGMENTS[] = {
        {app::AppMode::Chat, IconKind::Chat, "Chat"},
        {app::AppMode::Code, IconKind::Code, "Code: work in a folder on this computer"},
    };
    // Stays empty unless the segment of the other mode is clicked, so a click on the current one
    // neither saves the config nor moves the focus.
    std::optional<app::AppMode> chosen;
    for (size_t i = 0; i < 2; ++i) {
        const Segment& s = SEGMENTS[i];
        const gui::Rect rect = gui::Rect::from_min_size({area.min.x + 2 + 34 * static_cast<float>(i), area.min.y + 2}, {34, 30});
        const bool current = app.config.app_mode == s.mode;
        gui::Response segment = ui.interact_with_role(rect, gui::Id::make(std::string_view("mode_switch")).with(i),
                                                      gui::Sense::click_only(), gui::WidgetRole::Button, s.tooltip,
                                                      current);
        gui::Color colour = pal[Muted];
        if (current) {
            ui.painter().rect_filled(rect, gui::CornerRadius::same(9), pal[SecondaryFill]);
            colour = pal[Text];
        } else if (segment.hovered()) {
            ui.painter().rect_filled(rect, gui::CornerRadius::same(9), pal[IconHover]);
            colour = pal[Text];
        }
        // Shrinks the 34 by 30 segment by 8 on each side, which leaves 18 by 14 for the icon.
        icons::draw_icon(ui, s.icon, rect.expand(-8), colour);
        segment.on_hover_text(s.tooltip);
        if (segment.clicked() && !current) chosen = s.mode;
    }
    if (!chosen) return;
    // Set only after both segments are drawn; changed inside the loop, the second segment would
    // compare itself with the new mode and the two could both look current, or neither.
    app.config.app_mode = *chosen;
    app.save_config();
    // Each mode has its own focus flag, and only that of the mode just entered is raised.
    if (*chosen == app::AppMode::Code) {
        app.code.focus_composer = true;
    } else {
        app.focus_composer = true;
    }
}

// Draws one row for each known folder, a rule below them and the row that opens the folder picker.
// With no folders the heading changes, the rule is dropped and the picker row is all there is to
// click.
void folder_list(app::App& app, gui::Ui& ui, const Palette& pal) {
    const std::vector<std::filesystem::path> folders = app.config.code_folders;
    // Filled inside the closure below and read after it. They hold copies of the paths, so they
    // stay valid when the config's list is changed.
    std::optional<std::filesystem::path> forget, work_in;
    bool pick = false;
    const bool dark = ui.ctx().dark_mode();
    gui::Frame::none()
        .set_fill(dark ? pal[Raised] : pal[PageBackground])
        .set_stroke(gui::Stroke{1, dark ? scaled(pal[Border], 0.7f) : pal[Border]})
        .set_corner_radius(gui::CornerRadius::same(18))
        .set_inner_margin(gui::Margin::same(6))
        .show(ui, [&](gui::Ui& list) {
            list.set_width(list.available_width());
            list.spacing_mut().item_spacing.y = 1;
            list.add_space(10);
            list.horizontal([&](gui::Ui& row) {
                row.add_space(14);
                row.add(gui::Label(gui::RichText(folders.empty() ? "Choose a folder to work in" : "Work in")
                                       .size(13)
                                       .color(pal[Muted]))
                            .wrap(false));
            });
            for (size_t i = 0; i < folders.size(); ++i) {
                const std::string path = folders[i].native();
                const float width = list.available_width();
                auto [rect, ignored] = list.allocate_exact_size({width, 44}, gui::Sense::hover_only());
                (void)ignored;
                const std::string name = folder_name(path);
                // The name is not unique, as two folders may both end in "app", so the index tells
                // the rows apart.
                gui::Response row = list.interact_with_role(rect, gui::Id::make(std::string_view("folder_row")).with(i),
                                                            gui::Sense::click_only(), gui::WidgetRole::Button, name);
                // Tests the pointer's place and not the row's response, since the remove button
                // lies within the row: the row stays lit, and the button stays there, while the
                // pointer is over that button.
                const bool hovered = list.rect_contains_pointer(rect);
                if (hovered) list.painter().rect_filled(rect, gui::CornerRadius::same(12), pal[IconHover]);
                const float middle = rect.center().y;
                icons::draw_icon(list, IconKind::Folder, gui::rect_from_center_size({rect.min.x + 20, middle}, {18, 18}),
                                 pal[Text]);
                // A narrow list cuts the name to keep clear of the buttons at the right end,
                // and shows the path only where some of it fits.
                auto title = list.ctx().layout(elided_text_job(name, pal[Text], std::max(width - 40 - 70, 12.0f), 15.5f));
                paint_centered(list, title, rect.min.x + 40, middle, pal[Text]);
                // The row keeps 40 at the left for the icon and 70 at the right for the tick and
                // the remove button. In a row 300 wide, a name of 100 gives 150 used and leaves 80
                // for the path. A name cut at 190 gives 240 used and leaves -10, so no path is
                // drawn.
                const float used = 40 + title->size.x + 10;
                if (width - used - 70 >= 30) {
                    auto shown = list.ctx().layout(elided_text_job(tilde_path(path), pal[Muted], width - used - 70, 13));
                    paint_centered(list, shown, rect.min.x + used, middle, pal[Muted]);
                }
                // The first folder is the one in use: folder_button_label in pickers.cpp also
                // shows the front of this list.
                if (i == 0)
                    icons::draw_icon(list, IconKind::Check, gui::rect_from_center_size({rect.max.x - 20, middle}, {16, 16}),
                                     pal[Text]);
                bool remove_clicked = false;
                if (hovered) {
                    // Spans 60 to 36 from the right edge, clear of the tick, which starts 28 from
                    // it.
                    const gui::Rect square = gui::rect_from_center_size({rect.max.x - 48, middle}, {24, 24});
                    gui::Response remove =
                        list.interact_with_role(square, gui::Id::make(std::string_view("forget_folder")).with(i),
                                                gui::Sense::click_only(), gui::WidgetRole::Button, "Remove from this list");
                    icons::draw_icon(list, IconKind::Close, square.expand(-6), remove.hovered() ? pal[Text] : pal[Muted]);
                    remove.on_hover_text("Remove from this list");
                    if (remove.clicked()) {
                        forget = folders[i];
                        remove_clicked = true;
                    }
                }
                row.on_hover_text(agent::tools::lossy_utf8(path));
                // The remove button lies on the row, so its click must not count as choosing the
                // folder as well.
                if (row.clicked() && !remove_clicked) work_in = folders[i];
            }
            if (!folders.empty()) {
                list.add_space(3);
                const gui::Rect line = list.allocate_space({list.available_width(), 1});
                list.painter().hline(line.min.x + 8, line.max.x - 8, line.center().y,
                                     gui::Stroke{1, scaled(pal[Border], 0.6f)});
                list.add_space(4);
            }
            auto [rect, ignored] = list.allocate_exact_size({list.available_width(), 42}, gui::Sense::hover_only());
            (void)ignored;
            gui::Response choose = list.interact_with_role(rect, gui::Id::make(std::string_view("choose_folder")),
                                                           gui::Sense::click_only(), gui::WidgetRole::Button,
                                                           "Choose a folder\u2026");
            if (choose.hovered()) list.painter().rect_filled(rect, gui::CornerRadius::same(12), pal[IconHover]);
            icons::draw_icon(list, IconKind::Plus, gui::rect_from_center_size({rect.min.x + 20, rect.center().y}, {16, 16}),
                             pal[Text]);
            paint_centered(list, list.ctx().layout(gui::TextJob::simple("Choose a folder\u2026", font(15.5f), pal[Text])),
                           rect.min.x + 40, rect.center().y, pal[Text]);
            pick = choose.clicked();
        });
    if (work_in) app::code_mode::add_folder(app, *work_in);
    // The list is edited directly here, so it must be saved here too, or the folder would be back
    // after a restart.
    if (forget) {
        auto& list = app.config.code_folders;
        app::remove_path(list, *forget);
        app.save_config();
    }
    if (pick) app::code_mode::pick_folder(app);
}

}  // namespace corvane::ui::code_mode
