#include "gui/modal.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "gui/area.hpp"
#include "gui/painter.hpp"

namespace gui {

namespace {

// The modals shown per pass, in drawing order (the last is the topmost).
struct ModalOrder {
    uint64_t frame = 0;
    std::vector<Id> current;
    std::vector<Id> previous;
    // What had the keyboard when each open modal opened, given back when it closes.
    std::vector<std::pair<Id, Id>> focus_before;
};

void give_focus_back(Context& ctx);

ModalOrder& modal_order(Context& ctx) {
    const Id key = Id::make("gui.modal_order");
    auto stored = ctx.data().get_temp<std::shared_ptr<ModalOrder>>(key);
    if (!stored || !*stored) {
        stored = std::make_shared<ModalOrder>();
        ctx.data().insert_temp(key, *stored);
        ctx.add_end_pass_hook(key, give_focus_back);
    }
    ModalOrder& order = **stored;
    if (order.frame != ctx.frame_number()) {
        // A new pass: what was drawn last time is what the pointer and keys saw.
        order.previous = order.frame + 1 == ctx.frame_number() ? std::move(order.current) : std::vector<Id>{};
        order.current.clear();
        order.frame = ctx.frame_number();
    }
    return order;
}

// At the end of each pass: a modal not drawn in it has closed, and the widget that had
// the keyboard when it opened gets it back, unless the focus has gone somewhere since.
void give_focus_back(Context& ctx) {
    ModalOrder& order = modal_order(ctx);
    std::erase_if(order.focus_before, [&](const std::pair<Id, Id>& entry) {
        const auto& [modal, before] = entry;
        if (std::find(order.current.begin(), order.current.end(), modal) != order.current.end()) return false;
        Memory& memory = ctx.memory();
        const std::optional<WidgetRect> focused = memory.focused ? ctx.widget_rect(*memory.focused) : std::nullopt;
        const bool focus_left = !focused || focused->layer == Modal(modal).layer();
        if (focus_left && ctx.widget_rect(before)) {
            memory.request_focus(before);
            ctx.request_repaint();
        }
        return true;
    });
}

}  // namespace

std::optional<Id> Modal::focus_before(Context& ctx) const {
    const ModalOrder& order = modal_order(ctx);
    for (const auto& [modal, before] : order.focus_before)
        if (modal == id_) return before;
    return std::nullopt;
}

ModalResponse Modal::show_impl(Context& ctx, const std::function<void(Ui&)>& body) const {
    ModalOrder& order = modal_order(ctx);
    // A modal that was not there last pass has just opened on top.
    const bool topmost = order.previous.empty() || order.previous.back() == id_ ||
                         std::find(order.previous.begin(), order.previous.end(), id_) == order.previous.end();
    order.current.push_back(id_);
    const bool opening = std::find(order.previous.begin(), order.previous.end(), id_) == order.previous.end();
    const std::optional<Id> focus = ctx.memory().focused_at_frame_start;
    if (opening && focus) {
        std::erase_if(order.focus_before, [&](const std::pair<Id, Id>& entry) { return entry.first == id_; });
        order.focus_before.emplace_back(id_, *focus);
    }
    const bool popup_was_open = ctx.memory().open_popup.has_value();

    const Rect screen = ctx.screen_rect();
    const LayerId backdrop = backdrop_layer();
    ctx.move_to_top(backdrop);
    Painter(ctx, backdrop, screen).rect_filled(screen, {}, backdrop_);
    ctx.register_area(backdrop, screen, true);
    // The backdrop takes clicks but never the keyboard focus (Enter on it would close the modal).
    constexpr Sense backdrop_sense{.hover = true, .click = true, .drag = false, .focusable = false};
    Response backdrop_response = ctx.interact({id_.with("backdrop"), backdrop, screen, screen, backdrop_sense, true});

    Area area = Area(id_).order(Order::Foreground).anchor(Align2::center_center(), {0, 0});
    ctx.move_to_top(area.layer());
    // Drawn later means on top: the last modal of the pass keeps the keyboard.
    ctx.set_modal_layer(area.layer());
    const Frame frame = frame_.value_or(Frame::window(ctx.style()));
    auto shown = area.show(ctx, [&](Ui& ui) { frame.show(ui, [&](Ui& content) { body(content); }); });

    ModalResponse result{shown.response, false, false};
    result.backdrop_clicked = backdrop_response.clicked() && !popup_was_open;
    if (close_on_backdrop_ && result.backdrop_clicked) result.should_close = true;
    // A popup inside the modal takes Escape first (and consumes it).
    if (close_on_escape_ && topmost && !popup_was_open && !ctx.memory().open_popup &&
        ctx.input_mut().consume_key(Modifiers::none(), Key::Escape) > 0)
        result.should_close = true;
    return result;
}

bool any_modal_open(Context& ctx) {
    ModalOrder& order = modal_order(ctx);
    return !order.previous.empty() || !order.current.empty();
}

}  // namespace gui
