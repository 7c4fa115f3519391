// The parts every page of the workspace, notes and admin screens is built
// from: the header with its tab labels, list headings, the empty-list message,
// the icon tile and the list row.

#include "src/app/app.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/widgets/widgets.hpp"
#include "src/ui/workspace/workspace.hpp"

#include "gui/frame.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::ui::workspace {

// Draws the shared pieces of a page in immediate mode: each function adds widgets to the area it
// is given, and clicks on tabs, the create button and rows go back to the caller as return values.
// Only the sidebar and close buttons act by themselves, on app.config and app.view. page_header
// returns the clicked label's index, or nothing, and leaves the switching to its caller. Order
// matters throughout: parts at the right edge are placed first, and what stands left of them gets
// the remaining width.
std::optional<size_t> page_header(app::App& app, gui::Ui& ui, const std::vector<std::string>& labels, size_t current) {
    const Palette pal = palette(ui.ctx());
    std::optional<size_t> clicked;
    gui::Frame::none().set_inner_margin(gui::Margin{14, 14, 10, 10}).show(ui, [&](gui::Ui& frame) {
        frame.allocate_ui_with_layout({frame.available_width(), 36}, gui::Layout::left_to_right(gui::Align::Center),
                                      [&](gui::Ui& row) {
            row.set_min_height(36);
            // The flag is tested first, so the button is not even drawn while the sidebar is open.
            if (!app.config.sidebar_open &&
                icons::icon_button(row, IconKind::Sidebar, "Open Sidebar", std::nullopt, 36).clicked()) {
                app.config.sidebar_open = true;
            }
            // The close button keeps its place at the right end; in a narrow window the tab
            // labels go onto more lines left of it.
            gui::Rect rest = row.available_rect_before_wrap();
            // Placed before the labels because its left edge decides where they must stop. It
            // lives in a child area, which is why the row's own cursor has to be moved by hand at
            // the end.
            gui::Ui right = row.child_ui_with_id(rest, gui::Layout::right_to_left(gui::Align::Center),
                                                 gui::Id::make(std::string_view("page_header_close")));
            if (icons::icon_button(right, IconKind::Close, "Back to chat", std::nullopt, 32).clicked()) {
                app.view = app::View::Chat;
            }
            // Ends the label area 8 points short of the close button; the maximum keeps its width
            // from going negative in a very narrow window.
            rest.max.x = std::max(rest.min.x, right.min_rect().min.x - 8);
            // A wrapping row starts at the top; labels that fit on one line are centred on
            // the row like the close button. Only a narrow window wraps them.
            float line = 0;
            // Measures with the numbers used for drawing below: a lead of 6 and a gap of 16 for
            // each label. Labels 40 and 60 points wide make 6 + 56 + 76 = 138. The font size and
            // the gaps must be changed in both places, or the test for one line goes wrong.
            float width = 6;
            for (const std::string& text : labels) {
                auto galley = row.ctx().layout(gui::TextJob::simple(
                    text, gui::FontSelection{14.5f, gui::FontFamily::proportional()}, pal[Text]));
                line = std::max(line, galley->size.y);
                width += 16 + galley->size.x;
            }
            if (width <= rest.width() && line < rest.height()) {
                rest.min.y = rest.center().y - line / 2;
                rest.max.y = rest.min.y + line;
            }
            gui::Ui tabs = row.child_ui_with_id(rest, gui::Layout::left_to_right(gui::Align::Center).with_main_wrap(true),
                                                gui::Id::make(std::string_view("page_header_tabs")));
            tabs.spacing_mut().item_spacing.x = 16;
            tabs.add_space(6);
            for (size_t i = 0; i < labels.size(); ++i) {
                gui::Response label =
                    tabs.add(gui::Label(gui::RichText(labels[i]).size(14.5f).color(pal[i == current ? Text : Muted]))
                                 .wrap(false)
                                 .sense(gui::Sense::click_only()));
                label.on_hover_cursor(gui::CursorIcon::PointingHand);
                // The current tab's label reports its click too, so callers must accept an index
                // that changes nothing.
                if (label.clicked()) clicked = i;
            }
            const gui::Rect used = tabs.min_rect();
            // Tells the row what its child areas have used. The bottom comes from the labels, so
            // wrapped lines make the header taller and move the page content down instead of being
            // drawn over it.
            row.advance_cursor_after_rect(gui::Rect{used.min, {right.min_rect().max.x, used.max.y}});
        });
    });
    return clicked;
}

// Returns true in the frame in which the create button is clicked. The button needs a create_label
// and the box a non-null search string, which it edits in place, so the caller has to keep that
// string alive.
bool list_header(gui::Ui& ui, const std::string& title, size_t count, std::string* search,
                 const std::optional<std::string>& create_label) {
    const Palette pal = palette(ui.ctx());
    const float width = ui.available_width();
    bool clicked = false;
    ui.allocate_ui_with_layout({width, 36}, gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& row) {
        row.set_min_height(36);
        row.add(gui::Label(gui::RichText(title).size(18).color(row.visuals().text_color())).wrap(false));
        row.add(gui::Label(gui::RichText(std::to_string(count)).size(18).color(pal[Muted])).wrap(false));
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
            if (create_label && primary_button(right, fmt::format("+ {}", *create_label)).clicked()) clicked = true;
            // Keeps 150 points for the title, count and button: a width of 400 gives the full 220,
            // 300 gives 150. At 240 only 90 would be left, which is under 100, and the box is left
            // out.
            const float box = std::min(width - 150.0f, 220.0f);
            if (search && box >= 100.0f) search_box(right, *search, "Search", box);
        });
    });
    ui.add_space(8);
    return clicked;
}

void empty_state(gui::Ui& ui, const std::string& message) {
    ui.add_space(30);
    ui.vertical_centered([&](gui::Ui& centre) {
        centre.add(gui::Label(gui::RichText(message).size(14).color(palette(ui.ctx())[Muted])).wrap(true));
    });
}

void list_icon(gui::Ui& ui, IconKind kind) {
    const Palette pal = palette(ui.ctx());
    auto [rect, response] = ui.allocate_exact_size({36, 36}, gui::Sense::none());
    ui.painter().rect_filled(rect, kestrine::CornerRadius::same(10), pal[InputFill]);
    // A margin of 9 on each side of the 36-point tile leaves 18 points for the icon.
    icons::draw_icon(ui, kind, gui::shrink_by(rect, gui::Margin::same(9)), pal[Text]);
}

// Lays the content out first and puts one click area over the finished rectangle, because the
// height is known only then. The key has to be unique within the list: the ids of both the content
// and the click area are built from it, and two equal keys would share their state.
gui::Response list_row(gui::Ui& ui, const std::string& key, const RowParts& parts) {
    const Palette pal = palette(ui.ctx());
    const gui::Color text = ui.visuals().text_color();
    gui::Frame frame = gui::Frame::none()
                           .set_inner_margin(gui::Margin{10, 10, 8, 8})
                           .set_corner_radius(kestrine::CornerRadius::same(12));
    const gui::Id scope = ui.id().with(std::pair<std::string_view, std::string_view>("row", key));
    auto shown = frame.show(ui, [&](gui::Ui& inner) {
        // Stretched to the full width so that the empty space beside the text can be clicked and
        // highlighted as well.
        inner.set_min_width(inner.available_width());
        inner.push_id(std::pair<std::string_view, std::string_view>("row", key), [&](gui::Ui& scoped) {
            scoped.horizontal([&](gui::Ui& row) {
                // Either callback may be left empty; both run during this call, so they can refer
                // to the caller's locals.
                if (parts.leading) parts.leading(row);
                row.add_space(4);
                row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
                    if (parts.trailing) parts.trailing(right);
                    right.with_layout(gui::Layout::top_down(gui::Align::Min), [&](gui::Ui& column) {
                        // The trailing part has already taken its room, so this is what remains
                        // for the text. The floor of 10 still gives the labels a positive width
                        // when nothing remains.
                        const float width = std::max(column.available_width(), 10.0f);
                        modals::one_line_label(column, parts.title, text, width, 14.5f);
                        if (!parts.subtitle.empty()) {
                            modals::one_line_label(column, parts.subtitle, pal[Muted], width, 12.5f);
                        }
                    });
                });
            });
        });
    });
    const gui::Rect rect = shown.response.rect;
    gui::Response row = ui.interact_with_role(rect, scope, gui::Sense::click_only(), gui::WidgetRole::Button,
                                              parts.title);
    if (row.hovered()) {
        // Painted after the content and so on top of it, which is why the alpha is just 10 of 255:
        // a solid colour would hide the text. It lightens the row in dark mode and darkens it in
        // light mode.
        const gui::Color hover = ui.ctx().dark_mode() ? gui::Color{10, 10, 10, 10} : gui::Color{0, 0, 0, 10};
        ui.painter().rect_filled(rect, kestrine::CornerRadius::same(12), hover);
    }
    return row;
}

}  // namespace corvane::ui::workspace
