#pragma once
// Typed drag-and-drop payloads: a drag source attaches a value while it is
// dragged; drop targets ask whether a payload of their type hovers them and
// take it when the button is released over them. The payload lives while the
// primary button is held and for the frame of its release.

#include <any>
#include <memory>

#include "gui/painter.hpp"
#include "gui/response.hpp"

namespace gui {

namespace detail {
std::any* dnd_slot(Context& ctx);
void dnd_clear(Context& ctx);
bool dnd_over(const Response& target);
bool dnd_released(Context& ctx);
}  // namespace detail

// Attaches `payload` while `source` is dragged, and shows the grabbing cursor.
template <typename T>
void dnd_set_drag_payload(const Response& source, T payload) {
    if (!source.dragged()) return;
    Context ctx = source.ctx;
    *detail::dnd_slot(ctx) = std::make_shared<const T>(std::move(payload));
    ctx.set_cursor_icon(CursorIcon::Grabbing);
}

// The payload being dragged, if it is of type T.
template <typename T>
std::shared_ptr<const T> dnd_payload(Context& ctx) {
    std::any* slot = detail::dnd_slot(ctx);
    if (const auto* p = std::any_cast<std::shared_ptr<const T>>(slot)) return *p;
    return nullptr;
}

// Whether a payload of type T is being dragged anywhere.
template <typename T>
bool dnd_is_dragging(Context& ctx) {
    return dnd_payload<T>(ctx) != nullptr;
}

// The payload of type T while the pointer is over `target`.
template <typename T>
std::shared_ptr<const T> dnd_hover_payload(const Response& target) {
    Context ctx = target.ctx;
    if (!detail::dnd_over(target)) return nullptr;
    return dnd_payload<T>(ctx);
}

// The payload of type T released over `target` this frame; taking it ends the drag.
template <typename T>
std::shared_ptr<const T> dnd_release_payload(const Response& target) {
    Context ctx = target.ctx;
    if (!detail::dnd_released(ctx) || !detail::dnd_over(target)) return nullptr;
    auto payload = dnd_payload<T>(ctx);
    if (payload) detail::dnd_clear(ctx);
    return payload;
}

// A painter on the tooltip layer, above everything, for drawing a drag ghost.
Painter dnd_ghost_painter(Context& ctx);

}  // namespace gui
