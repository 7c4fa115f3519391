#pragma once
// What a widget reports about its interaction this frame.

#include <optional>
#include <string>

#include "gui/context.hpp"
#include "gui/types.hpp"

namespace gui {

class Response {
public:
    Context ctx;
    LayerId layer;
    Id id;
    Rect rect;
    Rect interact_rect;
    Sense sense;
    bool enabled = true;

    // Flags set by the interaction system; widgets may add `changed`.
    struct Flags {
        bool contains_pointer = false;
        bool hovered = false;
        bool clicked = false;
        bool secondary_clicked = false;
        bool middle_clicked = false;
        bool double_clicked = false;
        bool triple_clicked = false;
        bool drag_started = false;
        bool dragged = false;
        bool drag_stopped = false;
        bool pointer_down_on = false;
        bool changed = false;
        bool has_focus = false;
        bool gained_focus = false;
        bool lost_focus = false;
    } flags;

    bool contains_pointer() const { return flags.contains_pointer; }
    bool hovered() const { return flags.hovered; }
    bool clicked() const { return flags.clicked; }
    bool secondary_clicked() const { return flags.secondary_clicked; }
    bool middle_clicked() const { return flags.middle_clicked; }
    bool double_clicked() const { return flags.double_clicked; }
    bool triple_clicked() const { return flags.triple_clicked; }
    bool clicked_elsewhere() const;
    bool drag_started() const { return flags.drag_started; }
    bool dragged() const { return flags.dragged; }
    bool drag_stopped() const { return flags.drag_stopped; }
    bool is_pointer_button_down_on() const { return flags.pointer_down_on; }
    bool changed() const { return flags.changed; }
    bool has_focus() const { return flags.has_focus; }
    bool gained_focus() const { return flags.gained_focus; }
    bool lost_focus() const { return flags.lost_focus; }
    // Highlighted for an active gesture (hovered, or being pressed or dragged).
    bool is_active() const { return flags.pointer_down_on || flags.dragged; }

    void mark_changed() { flags.changed = true; }
    void request_focus();
    void surrender_focus();

    // Pointer movement while dragging this widget.
    Vec2 drag_delta() const;
    // Where the pointer is when over this widget.
    std::optional<Pos2> hover_pos() const;
    // Where the pointer was when this widget was pressed, or is while it is held.
    std::optional<Pos2> interact_pointer_pos() const;

    // Shows a tooltip while hovered; returns itself for chaining.
    Response& on_hover_text(std::string text);
    // Shows this cursor while hovered.
    Response& on_hover_cursor(CursorIcon icon);
    // The widget takes more senses on the same rect (e.g. making a frame clickable).
    Response interact(Sense more) const;

    // Combines two responses: any flag of either, the union of the rects.
    Response operator|(const Response& other) const;
};

template <typename T>
struct InnerResponse {
    T inner;
    Response response;
};
template <>
struct InnerResponse<void> {
    Response response;
};

}  // namespace gui
