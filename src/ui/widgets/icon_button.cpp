/*
 * Draws icons and the two clickable buttons built on them, one with an icon alone and one with an
 * optional label. Each button reserves its rectangle without any sense, registers the click on it
 * under a fresh automatic id, and then paints the hover fill, the icon and any label in that
 * order, so the fill stays underneath. All icon painting ends in the draw_icon that takes a
 * painter.
 */
#include "src/ui/widgets/icon_button.hpp"

#include "src/ui/frame/palette.hpp"

#include <cmath>
#include <algorithm>

namespace corvane::ui::icons {

namespace {

// Clamped first because converting a float outside the range of uint8_t is undefined; the fraction
// is cut off, so 8.4 becomes 8.
uint8_t whole_radius(float r) { return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f)); }

}  // namespace

void draw_icon(gui::Painter& painter, IconKind kind, const gui::Rect& rect, gui::Color colour) {
    std::vector<kestrine::Shape> shapes;
    icon_shapes(kind, rect, colour, shapes);
    for (auto& shape : shapes) painter.add(std::move(shape));
}

void draw_icon(gui::Ui& ui, IconKind kind, const gui::Rect& rect, gui::Color colour) {
    draw_icon(ui.painter(), kind, rect, colour);
}

void grid_icon(gui::Ui& ui, IconKind kind, float side, gui::Color colour) {
    auto [rect, response] = ui.allocate_exact_size({side, side}, gui::Sense::hover_only());
    (void)response;
    // Snaps the centre to the nearest 1/32, a move of at most 1/64 on each axis, and rebuilds the
    // square around it so that its side stays exact.
    const gui::Pos2 c{std::round(rect.center().x * 32) / 32, std::round(rect.center().y * 32) / 32};
    draw_icon(ui, kind, gui::Rect{{c.x - side / 2, c.y - side / 2}, {c.x + side / 2, c.y + side / 2}}, colour);
}

gui::Response icon_button(gui::Ui& ui, IconKind kind, const std::string& tooltip, std::optional<gui::Color> colour,
                          float size) {
    const Palette pal = palette(ui.ctx());
    // Registered as a button named by its tooltip, so it can be found like one.
    gui::Rect rect = ui.allocate_exact_size({size, size}, gui::Sense::none()).first;
    gui::Response response =
        ui.interact_with_role(rect, ui.take_auto_id(), gui::Sense::click_only(), gui::WidgetRole::Button, tooltip);
    // A fully transparent colour leaves an invisible button: it keeps its space and still reports
    // clicks, but paints no fill or icon and shows no tooltip.
    if (colour && colour->is_transparent()) return response;
    const bool hovered = response.hovered();
    if (hovered) {
        ui.painter().rect_filled(rect, kestrine::CornerRadius::same(whole_radius(0.3f * size)), pal[IconHover]);
    }
    gui::Color ink = colour.value_or(hovered ? pal[Text] : pal[Muted]);
    // Cut from every side, so a button of size 50 gets an inset of 11 and an icon 28 wide.
    float inset = 0.22f * size;
    draw_icon(ui, kind, rect.expand(-inset), ink);
    if (!tooltip.empty()) response.on_hover_text(tooltip);
    return response;
}

// Must agree with the width icon_text_button computes, in font as well as numbers. The 38 is the
// 30 before the label plus 8 after it: a label 50 wide makes a button of 88.
float icon_text_button_width(gui::Ui& ui, const std::string& label) {
    if (label.empty()) return 34;
    return ui.painter().layout_no_wrap(label, gui::FontSelection{14, gui::FontFamily::proportional()}, gui::Color{})->size.x + 38;
}

gui::Response icon_text_button(gui::Ui& ui, IconKind kind, const std::string& label, const std::string& tooltip) {
    const Palette pal = palette(ui.ctx());
    std::shared_ptr<const gui::TextBlock> text;
    float width = 34;
    if (!label.empty()) {
        text = ui.painter().layout_no_wrap(label, gui::FontSelection{14, gui::FontFamily::proportional()}, pal[Muted]);
        width = text->size.x + 38;
    }
    gui::Rect rect = ui.allocate_exact_size({width, 34}, gui::Sense::none()).first;
    gui::Response response = ui.interact_with_role(rect, ui.take_auto_id(), gui::Sense::click_only(),
                                                   gui::WidgetRole::Button, label.empty() ? tooltip : label);
    const bool hovered = response.hovered();
    // Half the height of 34, so the ends are round and a button without a label gets a circle.
    if (hovered) ui.painter().rect_filled(rect, kestrine::CornerRadius::same(17), pal[IconHover]);
    gui::Pos2 icon_centre{rect.min.x + 17, rect.center().y};
    draw_icon(ui, kind, gui::rect_from_center_size(icon_centre, {19, 19}), hovered ? pal[Text] : pal[Muted]);
    // Null when the label is empty. On hover only the icon brightens; the label keeps the muted
    // colour.
    if (text) {
        ui.painter().galley({rect.min.x + 30, rect.center().y - text->size.y / 2}, text, pal[Muted]);
    }
    response.on_hover_text(tooltip);
    return response;
}

}  // namespace corvane::ui::icons
