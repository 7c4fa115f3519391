/*
 * Shows tooltips for hovered widgets, keeping state between frames in the context's temporary data
 * under keys made from the widget's id. Both functions need a call each frame: one remembers when
 * hovering began, the other where its tooltip was last drawn.
 */
#include "gui/tooltip.hpp"

#include "gui/area.hpp"
#include "gui/frame.hpp"

namespace gui {

void on_hover_text_after(const Response& response, std::string text, double delay) {
    Context ctx = response.ctx;
    const Id key = response.id.with("hover_since");
    if (!response.hovered() || response.is_active()) {
        ctx.data().remove_temp(key);
        return;
    }
    const double now = ctx.input_time();
    const double since = ctx.data().get_temp<double>(key).value_or(now);
    ctx.data().insert_temp(key, since);
    if (now - since >= delay) {
        ctx.show_tooltip_text(response.id, response.rect, std::move(text));
    } else {
        // A resting pointer may cause no new frame, so one is requested for the time left: hovered
        // for 0.2 of 0.5 seconds, it comes in 0.3.
        ctx.request_repaint_after(delay - (now - since));
    }
}

bool on_hover_ui(const Response& response, const std::function<void(Ui&)>& body, float gap) {
    Context ctx = response.ctx;
    const Id id = response.id.with("hover_ui");
    const Id rect_key = id.with("rect");
    bool show = response.enabled && response.hovered();
    if (!show && response.enabled) {
        // The pointer may travel from the widget into the tooltip to use it.
        const auto last = ctx.data().get_temp<Rect>(rect_key);
        const auto pos = ctx.pointer_hover_pos();
        // Covers the gap below the widget, which the pointer must cross to reach the tooltip.
        const Rect bridge{{response.rect.min.x, response.rect.max.y}, {response.rect.max.x, response.rect.max.y + gap}};
        show = pos && last && (last->contains(*pos) || bridge.contains(*pos));
    }
    if (!show) {
        // Without a stored rectangle, entering the gap alone cannot open the tooltip.
        ctx.data().remove_temp(rect_key);
        return false;
    }
    Area area = Area(id).order(Order::Tooltip).fixed_pos({response.rect.min.x, response.rect.max.y + gap});
    auto shown = area.show(ctx, [&](Ui& ui) { Frame::popup(ui.style()).show(ui, [&](Ui& content) { body(content); }); });
    ctx.data().insert_temp(rect_key, shown.response.rect);
    return true;
}

}  // namespace gui
