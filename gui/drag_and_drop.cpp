#include "gui/drag_and_drop.hpp"

namespace gui {

namespace {

struct PayloadSlot {
    std::any value;
};

Id slot_key() { return Id::make("gui.dnd_payload"); }

}  // namespace

std::any* detail::dnd_slot(Context& ctx) {
    auto stored = ctx.data().get_temp<std::shared_ptr<PayloadSlot>>(slot_key());
    if (!stored || !*stored) {
        stored = std::make_shared<PayloadSlot>();
        ctx.data().insert_temp(slot_key(), *stored);
    }
    PayloadSlot& slot = **stored;
    // A payload outlives its drag by one frame only: the frame of the release.
    const PointerState& pointer = ctx.input().pointer;
    if (slot.value.has_value() && !pointer.primary_down() && !pointer.primary_released()) slot.value.reset();
    return &slot.value;
}

void detail::dnd_clear(Context& ctx) { dnd_slot(ctx)->reset(); }

bool detail::dnd_over(const Response& target) {
    // The dragged widget owns the hover, so ask the layer directly.
    return target.ctx.rect_contains_pointer(target.layer, target.interact_rect);
}

bool detail::dnd_released(Context& ctx) { return ctx.input().pointer.primary_released(); }

Painter dnd_ghost_painter(Context& ctx) {
    return ctx.layer_painter(LayerId::tooltip(Id::make("gui.dnd_ghost")));
}

}  // namespace gui
