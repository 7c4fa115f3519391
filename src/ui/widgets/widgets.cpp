/*
 * Builds the shared controls of the interface: text fields, buttons, menu and navigation rows, a
 * switch, a badge and avatars. The functions keep no state of their own; they run anew for each
 * frame, take colours from the context's palette, paint at once and return a response from which
 * the caller reads clicks and changes. Rows reserve their space first and then paint fill, icon
 * and text at fixed offsets inside it. Edited values belong to the caller and are changed through
 * references.
 */
#include "src/ui/widgets/widgets.hpp"

#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/widgets/letter_avatar.hpp"
#include "src/app/app.hpp"
#include "src/app/rules/helpers.hpp"

#include "gui/popup.hpp"
#include "gui/text_edit.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::ui {

namespace {

gui::FontSelection proportional(float size) { return gui::FontSelection{size, gui::FontFamily::proportional()}; }

}  // namespace

gui::Frame dialog_frame(const gui::Context& ctx) {
    const bool dark = ctx.dark_mode();
    gui::Frame frame;
    frame.inner_margin = gui::Margin::same(22);
    frame.corner_radius = kestrine::CornerRadius::same(24);
    frame.fill = palette(ctx)[PageBackground];
    frame.stroke = gui::Stroke{1, dark ? gui::rgb(0x26, 0x26, 0x26) : gui::rgb(0xff, 0xff, 0xff)};
    frame.shadow = gui::Shadow{{0, 10}, 40, 0, gui::black_alpha(dark ? 120 : 40)};
    return frame;
}

namespace {

// The common look of `text_field`, `text_area` and `search_box`. The edits inside have no frame or
// margin of their own, so the padding comes from here alone.
gui::Frame field_frame(const Palette& pal, gui::Margin margin) {
    gui::Frame frame;
    frame.inner_margin = margin;
    frame.corner_radius = kestrine::CornerRadius::same(10);
    frame.fill = pal[InputFill];
    return frame;
}

// An edit without a frame of its own, hint in the muted colour, body font.
gui::TextEdit bare(gui::TextEdit edit, const std::string& hint, const Palette& pal, float width) {
    return std::move(edit)
        .hint_text(gui::RichText(hint).color(pal[Muted]))
        .frame(false)
        .margin(gui::Margin{})
        .desired_width(width);
}

}  // namespace

// Returns the response of the inner edit, not of the frame, so focus and change tests refer to the
// text itself. It is carried out of the callback through `edit`. Without an `id` the edit keeps
// its automatic one.
gui::Response text_field(gui::Ui& ui, std::string& text, const std::string& hint, bool password,
                         std::optional<gui::Id> id) {
    const Palette pal = palette(ui.ctx());
    gui::Response edit;
    field_frame(pal, gui::Margin{12, 12, 7, 7}).show(ui, [&](gui::Ui& inner) {
        gui::TextEdit field = bare(gui::TextEdit::singleline(text), hint, pal, inner.available_width()).password(password);
        if (id) field.id(*id);
        edit = field.ui(inner);
    });
    return edit;
}

gui::Response text_area(gui::Ui& ui, std::string& text, const std::string& hint, size_t rows) {
    const Palette pal = palette(ui.ctx());
    gui::Response edit;
    field_frame(pal, gui::Margin{12, 12, 8, 8}).show(ui, [&](gui::Ui& inner) {
        edit = bare(gui::TextEdit::multiline(text), hint, pal, inner.available_width()).desired_rows(rows).ui(inner);
    });
    return edit;
}

gui::Response search_box(gui::Ui& ui, std::string& text, const std::string& hint, float width) {
    const Palette pal = palette(ui.ctx());
    gui::Response edit;
    // One block of a known size (a line of the body font or the icon, and the margins), so a
    // row that centres its items centres the box with them; a frame sized by its content
    // would start at the row's middle instead.
    const float line = ui.ctx().layout_no_wrap("M", ui.style().font(gui::TextStyle::Body), pal[Text])->size.y;
    // The 16 is the icon's height and the 12 the frame's two vertical margins of 6: a text line of
    // 18 gives 30, one of 14 gives 28.
    const float height = std::max(line, 16.0f) + 12;
    // `width` counts the icon and the edit only. The frame's side margins of 10 each come on top,
    // so the box takes `width + 20` from the row.
    ui.allocate_ui_with_layout({width + 20, height}, gui::Layout::top_down(gui::Align::Min), [&](gui::Ui& box) {
        field_frame(pal, gui::Margin{10, 10, 6, 6}).show(box, [&](gui::Ui& inner) {
            inner.allocate_ui_with_layout({width, 0}, gui::Layout::left_to_right(), [&](gui::Ui& row) {
                gui::Rect slot = row.allocate_exact_size({16, 16}, gui::Sense::none()).first;
                icons::draw_icon(row, IconKind::Search, gui::round_rect_to_grid(slot), pal[Muted]);
                // The icon's slot is taken first, so the edit gets just what is left of `width`.
                edit = bare(gui::TextEdit::singleline(text), hint, pal, row.available_width()).ui(row);
            });
        });
    });
    return edit;
}

gui::Response styled_button(gui::Ui& ui, const std::string& label, gui::Color fill, gui::Color text) {
    return ui.add(gui::Button(gui::RichText(label).size(14).color(text))
                      .fill(fill)
                      .corner_radius(kestrine::CornerRadius::same(18))
                      .min_size({0, 32}));
}

gui::Response primary_button(gui::Ui& ui, const std::string& label) {
    Palette pal = palette(ui.ctx());
    // The blanks are padding: the button is sized by its text, and they keep the label away from
    // the rounded ends.
    return styled_button(ui, fmt::format("  {}  ", label), pal[Accent], pal[OnAccent]);
}

gui::Response secondary_button(gui::Ui& ui, const std::string& label) {
    Palette pal = palette(ui.ctx());
    return styled_button(ui, fmt::format("  {}  ", label), pal[SecondaryFill], pal[Text]);
}

gui::Response menu_item(gui::Ui& ui, IconKind icon, const std::string& label, std::optional<gui::Color> colour) {
    Palette pal = palette(ui.ctx());
    float width = std::max(ui.available_width(), 180.0f);
    auto [rect, response] = ui.allocate_exact_size({width, 38}, gui::Sense::click_only());
    // Painted before the icon and the text, which must lie on top of it.
    if (response.hovered()) ui.painter().rect_filled(rect, kestrine::CornerRadius::same(10), pal[SecondaryFill]);
    gui::Color ink = colour.value_or(pal[Text]);
    float middle = rect.center().y;
    // Blanks before a label indent it (a subfolder under its parent): the icon moves with the words.
    float lead = 0;
    // A label made of blanks alone finds no first word and gets no indent.
    if (const size_t words = label.find_first_not_of(' '); words != std::string::npos && words > 0) {
        // Measures the blanks with an "x" after them and takes the "x" off again, so the result
        // does not depend on how trailing blanks are counted.
        lead = ui.painter().layout_no_wrap(label.substr(0, words) + "x", proportional(15.5f), ink)->size.x -
               ui.painter().layout_no_wrap("x", proportional(15.5f), ink)->size.x;
        // Caps the indent so that a deep entry cannot push its icon out of the row: a row 180 wide
        // allows at most 80.
        lead = std::clamp(lead, 0.0f, std::max(rect.width() - 100, 0.0f));
    }
    icons::draw_icon(ui, icon, gui::rect_from_center_size({rect.min.x + 18 + lead, middle}, {18, 18}), ink);
    if (!label.empty()) {
        // The 52 is the text's start at 40 plus a gap of 12 on the right. The label keeps its
        // leading blanks, so the words indent themselves and only the icon needs `lead`.
        auto text = ui.ctx().layout(elided_text_job(label, ink, rect.max.x - rect.min.x - 52, 15.5f));
        ui.painter().galley({rect.min.x + 40, middle - text->size.y / 2}, text, ink);
    }
    return response;
}

gui::Response submenu_item(gui::Ui& ui, IconKind icon, const std::string& label,
                           const std::function<void(gui::Ui&)>& body, std::optional<float> width) {
    Palette pal = palette(ui.ctx());
    const gui::Rect rect = ui.allocate_space({std::max(ui.available_width(), 180.0f), 38});
    gui::Response response =
        ui.interact_with_role(rect, ui.take_auto_id(), gui::Sense::click_only(), gui::WidgetRole::Button, label);
    // The fill goes under the label, and it shows while the submenu is open too.
    const gui::ShapeIdx fill = ui.painter().reserve();
    const float middle = rect.center().y;
    // The icon and the words stand where menu_item puts them.
    icons::draw_icon(ui, icon, gui::rect_from_center_size({rect.min.x + 18, middle}, {18, 18}), pal[Text]);
    auto text = ui.painter().layout_no_wrap(label, proportional(15.5f), pal[Text]);
    ui.painter().galley({rect.min.x + 40, middle - text->size.y / 2}, text, pal[Text]);
    icons::draw_icon(ui, IconKind::ChevronRight, gui::rect_from_center_size({rect.max.x - 18, middle}, {12, 12}),
                     pal[Muted]);
    // `submenu_beside` has to stand first: with the operands swapped, the short-circuit would skip
    // it while the row is hovered, and the submenu would not be run in that frame.
    if (gui::submenu_beside(ui, response, body, width) || response.hovered()) {
        kestrine::RectShape shape;
        shape.rect = rect;
        shape.corner_radius = kestrine::CornerRadius::same(10);
        shape.fill = pal[SecondaryFill];
        ui.painter().set(fill, std::move(shape));
    }
    return response;
}

gui::Response nav_row(gui::Ui& ui, std::optional<IconKind> icon, const std::string& label, bool selected,
                      float font_size) {
    Palette pal = palette(ui.ctx());
    auto [rect, response] = ui.allocate_exact_size({ui.available_width(), 38}, gui::Sense::click_only());
    if (selected || response.hovered()) {
        ui.painter().rect_filled(rect, kestrine::CornerRadius::same(12), pal[RowHover]);
    }
    float middle = rect.center().y;
    // Text starts 10 points in, or 38 when an icon stands before it, and ends 8 short of the right
    // edge. In a row 200 wide with an icon that leaves 200 - 38 - 8 = 154 for the label.
    float text_start = rect.min.x + 10;
    if (icon) {
        icons::draw_icon(ui, *icon, gui::rect_from_center_size({rect.min.x + 19, middle}, {19, 19}), pal[Text]);
        text_start = rect.min.x + 38;
    }
    auto text = ui.ctx().layout(elided_text_job(label, pal[Text], rect.max.x - text_start - 8, font_size));
    ui.painter().galley({text_start, middle - text->size.y / 2}, text, pal[Text]);
    return response;
}

gui::Response toggle_switch(gui::Ui& ui, bool& value) {
    Palette pal = palette(ui.ctx());
    auto [rect, response] = ui.allocate_exact_size({28, 16}, gui::Sense::click_only());
    // The value flips before anything is painted, so the click's own frame already shows the new
    // colour. The response is marked as changed by hand, because only this function knows that the
    // click altered a value.
    if (response.clicked()) {
        value = !value;
        response.mark_changed();
    }
    float t = ui.ctx().animate_bool(response.id, value);
    ui.painter().rect_filled(rect, kestrine::CornerRadius::same(8), value ? pal[Accent] : pal[SwitchOff]);
    // Blends the knob's centre between 8 points from the left edge and 8 from the right as `t`
    // goes from 0 to 1: on the 28 point track from 8 to 20, with 14 halfway. The track's colour
    // follows `value` and switches at once.
    float x = (rect.max.x - 8) * t + (rect.min.x + 8) * (1 - t);
    bool black = value && ui.ctx().dark_mode();
    ui.painter().circle_filled({x, rect.center().y}, 6, black ? gui::Color::BLACK : gui::Color::WHITE);
    return response;
}

gui::Response badge(gui::Ui& ui, const std::string& label) {
    const bool dark = ui.ctx().dark_mode();
    gui::Frame frame;
    frame.inner_margin = gui::Margin{6, 6, 1, 1};
    frame.corner_radius = kestrine::CornerRadius::same(6);
    // Mostly transparent and the same in both modes; only the ink changes between dark and light.
    frame.fill = gui::Color{23, 23, 23, 51};
    gui::Color ink = dark ? gui::rgb(0xe5, 0xe5, 0xe5) : gui::rgb(0x40, 0x40, 0x40);
    return frame.show(ui, [&](gui::Ui& inner) { inner.add(gui::Label(gui::RichText(label).size(11).color(ink)).wrap(false)); })
        .response;
}

gui::Response letter_avatar(gui::Ui& ui, const std::string& name, float size) {
    // Senses no input, so a caller that wants clicks has to add its own interaction.
    auto [rect, response] = ui.allocate_exact_size({size, size}, gui::Sense::none());
    ui.painter().circle_filled(rect.center(), size / 2, avatar_colour(name));
    ui.painter().text(rect.center(), gui::Align2::center_center(), avatar_letter(name), proportional(size / 2),
                      gui::Color::WHITE);
    return response;
}

gui::Response user_avatar(app::App& app, gui::Ui& ui, const std::string& user_id, const std::string& name, float size) {
    const std::optional<std::string> uri =
        app.image_uri(fmt::format("/api/v1/users/{}/profile/image", app::percent_encode_id(user_id)));
    // Until the picture is decoded (or when it never will be) the letter stands in its place.
    if (uri && !uri->empty() && gui::load_uri_texture(ui.ctx(), *uri, {size, size}, true).status == gui::ImageStatus::Ready) {
        // Half the size makes the square picture a circle. It is clamped before the cast, which
        // drops fractions: 41 gives 20, and sizes above 510 stay at 255.
        const auto radius = static_cast<uint8_t>(std::clamp(size / 2, 0.0f, 255.0f));
        return ui.add(gui::UriImage(*uri)
                          .fit_to_exact_size({size, size})
                          .corner_radius(gui::CornerRadius::same(radius))
                          .tint(gui::Color::WHITE));
    }
    return letter_avatar(ui, name, size);
}

// Callers subtract fixed offsets from the row's width, which can go below zero in a narrow row: 30
// - 38 - 8 = -16. The floor of 10 keeps the layout width positive.
gui::TextJob elided_text_job(const std::string& text, gui::Color colour, float max_width, float font_size) {
    return gui::TextJob::single_row_elided(text, proportional(font_size), colour, std::max(max_width, 10.0f));
}

}  // namespace corvane::ui
