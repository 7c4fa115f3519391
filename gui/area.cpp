/*
 * Places a floating area and remembers its geometry between passes. begin takes the state stored
 * under the area's id, settles the position and returns a Ui; once the caller has filled it, end
 * measures the content and stores the size that the next begin will align with.
 */
#include "gui/area.hpp"

namespace gui {

Ui Area::begin(Context& ctx) const {
    AreaState state = ctx.data().get_temp<AreaState>(id_).value_or(AreaState{});
    Rect screen = ctx.screen_rect();
    Vec2 size = state.sized ? state.size : Vec2{default_width_.value_or(0), 0};
    Pos2 pos = pos_.value_or(state.pos);
    if (anchor_) {
        auto [align, offset] = *anchor_;
        Rect r = align.align_size_within_rect(size, screen);
        pos = r.min + offset;
    }
    Vec2 max_size{default_width_.value_or(std::max(screen.max.x - pos.x, 0.0f)), std::max(screen.max.y - pos.y, 0.0f)};
    // A centred or right-anchored area starts where its last size put it, so the room right of pos
    // would keep it from growing.
    if (anchor_ && anchor_->first.x != Align::Min && !default_width_) max_size.x = screen.width();
    Rect max_rect = Rect::from_min_size(pos, max_size);
    Ui ui(ctx, layer(), id_, max_rect, screen);
    if (!state.sized) {
        // First showing: lay out invisibly to learn the size, draw on the next pass.
        ui.set_invisible();
        ctx.request_repaint();
    }
    return ui;
}

Response Area::end(Context& ctx, Ui& ui) const {
    Rect rect = ui.min_rect();
    AreaState state;
    state.pos = rect.min;
    state.size = rect.size();
    state.sized = true;
    AreaState old = ctx.data().get_temp<AreaState>(id_).value_or(AreaState{});
    // This pass was aligned with the old size, so another one must place the area anew.
    if (old.sized && (old.size.x != state.size.x || old.size.y != state.size.y) && anchor_) ctx.request_repaint();
    if (anchor_ || pos_) state.pos = old.pos;
    ctx.data().insert_temp(id_, state);
    if (ui.is_visible()) ctx.register_area(layer(), rect, interactable_);
    return ctx.interact({id_, layer(), rect, ui.is_visible() ? rect : Rect::nothing(), Sense::none(), true});
}

}  // namespace gui
