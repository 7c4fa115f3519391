/*
 * Lays out a full-width clickable row, flips the persisted open flag on a click, and paints a
 * triangle and the title into it. The flag is read before the row is registered, so the widget
 * role gets the state from before the click, while the triangle's target and the returned flag
 * already use the new one.
 */
#include "gui/collapsing_header.hpp"

#include <algorithm>

namespace gui {

std::pair<Response, bool> CollapsingHeader::header(Ui& ui) const {
    Context ctx = ui.ctx();
    bool open = is_open(ctx);
    const Style& style = ui.style();
    auto block = text_.layout(ui, TextStyle::Button, std::numeric_limits<float>::infinity());
    float icon = style.spacing.icon_width;
    float gap = style.spacing.icon_spacing;
    Vec2 desired{ui.available_width(), std::max(style.spacing.interact_size.y, block->size.y)};
    Rect rect = ui.allocate_space(desired);
    Response r = ui.interact_with_role(rect, id_.with("header"), Sense::click_only(), WidgetRole::Button, text_.text(),
                                       open);
    if (r.clicked()) {
        open = !open;
        ctx.data().insert_persisted(id_, open);
        r.mark_changed();
    }
    if (ui.is_rect_visible(rect)) {
        const WidgetVisuals& v = widget_visuals(style, r);
        if (r.hovered()) ui.painter().rect_filled(rect, v.corner_radius, v.weak_bg_fill);
        // A small triangle: pointing right when closed, down when open.
        float t = ctx.animate_bool(id_.with("openness"), open);
        Pos2 c{rect.min.x + icon / 2, rect.center().y};
        float s = icon * 0.3f;
        // Corner i of one triangle moves to corner i of the other, so both lists must keep
        // matching order or the shape would twist on its way. At t = 0.5 the first corner lies
        // halfway between closed[0] and opened[0].
        Pos2 closed[3] = {{c.x - s * 0.6f, c.y - s}, {c.x - s * 0.6f, c.y + s}, {c.x + s, c.y}};
        Pos2 opened[3] = {{c.x - s, c.y - s * 0.6f}, {c.x + s, c.y - s * 0.6f}, {c.x, c.y + s}};
        kestrine::PathShape tri;
        for (int i = 0; i < 3; ++i)
            tri.points.push_back({closed[i].x + (opened[i].x - closed[i].x) * t, closed[i].y + (opened[i].y - closed[i].y) * t});
        tri.closed = true;
        tri.fill = v.text_color();
        ui.painter().add(std::move(tri));
        Pos2 text_pos{rect.min.x + icon + gap, rect.center().y - block->size.y / 2};
        ui.painter().galley(text_pos, block, text_.color(style).value_or(v.text_color()));
    }
    return {r, open};
}

}  // namespace gui
