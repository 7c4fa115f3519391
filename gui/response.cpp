/*
 * Answers questions about one widget's interaction from the flags stored in its Response plus the
 * live pointer state and focus memory reached through ctx. The flags are a snapshot held by value,
 * so changing them here leaves other copies of the Response as they were. Combining or re-sensing
 * yields a new Response.
 */
#include "gui/response.hpp"

namespace gui {

bool Response::clicked_elsewhere() const {
    const PointerState& p = ctx.input().pointer;
    if (!p.any_pressed() || !p.interact_pos) return false;
    // Tests the rect alone, not the layer, so a press on something drawn over the widget still
    // counts as inside.
    return !interact_rect.contains(*p.interact_pos);
}

void Response::request_focus() {
    ctx.memory().request_focus(id);
    // Updates this copy at once; gained_focus is left as it was.
    flags.has_focus = true;
}

void Response::surrender_focus() {
    ctx.memory().surrender_focus(id);
    flags.has_focus = false;
}

Vec2 Response::drag_delta() const { return flags.dragged ? ctx.input().pointer.delta : Vec2{}; }

std::optional<Pos2> Response::hover_pos() const {
    return flags.contains_pointer ? ctx.input().pointer.latest_pos : std::nullopt;
}

std::optional<Pos2> Response::interact_pointer_pos() const {
    if (flags.clicked || flags.secondary_clicked || flags.dragged || flags.drag_stopped || flags.pointer_down_on)
        return ctx.input().pointer.interact_pos;
    return std::nullopt;
}

Response& Response::on_hover_text(std::string text) {
    // A widget that senses nothing falls back to contains_pointer, so plain labels can have
    // tooltips too.
    bool show = flags.hovered || (sense == Sense::none() && flags.contains_pointer);
    if (show && enabled && !text.empty()) ctx.show_tooltip_text(id, rect, std::move(text));
    return *this;
}

Response& Response::on_hover_cursor(CursorIcon icon) {
    if (flags.hovered) ctx.set_cursor_icon(icon);
    return *this;
}

Response Response::interact(Sense more) const {
    if ((sense | more) == sense) return *this;
    Context c = ctx;
    Response r = c.interact({id, layer, rect, interact_rect, sense | more, enabled});
    // The new response has fresh flags, so a change already marked by the widget must be carried
    // over.
    r.flags.changed = flags.changed;
    return r;
}

Response Response::operator|(const Response& o) const {
    // Context, id, layer and enabled stay those of the left operand, so order matters.
    Response r = *this;
    r.rect = union_rect(rect, o.rect);
    // The union also spans any gap between the two, where clicked_elsewhere then reports false.
    r.interact_rect = union_rect(interact_rect, o.interact_rect);
    r.sense = sense | o.sense;
    Flags& f = r.flags;
    const Flags& g = o.flags;
    f.contains_pointer |= g.contains_pointer;
    f.hovered |= g.hovered;
    f.clicked |= g.clicked;
    f.secondary_clicked |= g.secondary_clicked;
    f.middle_clicked |= g.middle_clicked;
    f.double_clicked |= g.double_clicked;
    f.triple_clicked |= g.triple_clicked;
    f.drag_started |= g.drag_started;
    f.dragged |= g.dragged;
    f.drag_stopped |= g.drag_stopped;
    f.pointer_down_on |= g.pointer_down_on;
    f.changed |= g.changed;
    f.has_focus |= g.has_focus;
    f.gained_focus |= g.gained_focus;
    f.lost_focus |= g.lost_focus;
    return r;
}

}  // namespace gui
