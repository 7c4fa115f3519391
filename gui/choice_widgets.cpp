/*
 * Draws radio buttons and links in one pass each: lay out the text, allocate its space, ask for
 * the interaction, then paint. The response comes before painting because a radio button's colours
 * depend on it. A radio button only shows the state it was given; changing the value is left to
 * the caller, as radio_value does.
 */
#include "gui/choice_widgets.hpp"

#include <limits>

#include "gui/painter.hpp"

namespace gui {

Response RadioButton::ui(Ui& ui) const {
    const Style& style = ui.style();
    const float icon = style.spacing.icon_width;
    const float gap = style.spacing.icon_spacing;
    const std::string label = text_.text();
    auto block = label.empty() ? nullptr : text_.layout(ui, TextStyle::Button, std::numeric_limits<float>::infinity());
    // With an icon of 16, a gap of 4 and a label 50 wide, this asks for 70; without a label, for
    // 16 and no gap.
    const Vec2 desired{icon + (block ? gap + block->size.x : 0),
                       std::max(style.spacing.interact_size.y, block ? block->size.y : 0.0f)};
    Rect rect = ui.allocate_space(desired);
    Response response =
        ui.interact_with_role(rect, ui.take_auto_id(), Sense::click_only(), WidgetRole::Checkbox, label, checked_);
    if (ui.is_rect_visible(rect)) {
        const WidgetVisuals& v = widget_visuals(style, response);
        const Pos2 center{rect.min.x + icon / 2, rect.center().y};
        ui.painter().circle_filled(center, icon / 2 + v.expansion, v.bg_fill);
        ui.painter().circle_stroke(center, icon / 2 + v.expansion, v.bg_stroke);
        // The dot has half the radius of the unexpanded circle: 4 against 8 for an icon of 16.
        if (checked_) ui.painter().circle_filled(center, icon / 4, v.fg_stroke.color);
        if (block) {
            const Pos2 pos{rect.min.x + icon + gap, rect.center().y - block->size.y / 2};
            ui.painter().galley(pos, block, text_.color(style).value_or(v.text_color()));
        }
    }
    return response;
}

Response Hyperlink::ui(Ui& ui) const {
    const Style& style = ui.style();
    auto block = WidgetText(RichText(text_).color(style.visuals.hyperlink_color).underline())
                     .layout(ui, TextStyle::Body, std::numeric_limits<float>::infinity());
    Rect rect = ui.allocate_space(block->size);
    Response response = ui.interact_with_role(rect, ui.take_auto_id(), Sense::click_only(), WidgetRole::Link, text_);
    if (response.hovered()) ui.ctx().set_cursor_icon(CursorIcon::PointingHand);
    if (response.clicked()) ui.ctx().open_url({url_, new_tab_});
    if (ui.is_rect_visible(rect)) ui.painter().galley(rect.min, block, style.visuals.hyperlink_color);
    // The tooltip reveals the address only where the text differs from it; a link made from a URL
    // alone already shows it.
    if (url_ != text_) response.on_hover_text(url_);
    return response;
}

}  // namespace gui
