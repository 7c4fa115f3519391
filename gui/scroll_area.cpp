/*
 * Lays out content in a child Ui shifted by the scroll offset, then measures it and works out the
 * next offset. begin loads the ScrollState kept under the area's id and returns it with the child
 * Ui; once the content has been added, end applies scroll requests, wheel and bars, clamps the
 * result and stores it. Content is therefore placed before the frame's input is applied, and a
 * changed offset shows in the following frame. visible_rows lets a list of equal rows add just
 * those in view.
 */
#include "gui/scroll_area.hpp"

#include <algorithm>
#include <cmath>

namespace gui {

namespace {
// Axis 0 is x and 1 is y throughout, so that one loop serves both directions; the non-const
// overload can be assigned through.
float axis(const Vec2& v, size_t a) { return a == 0 ? v.x : v.y; }
float& axis(Vec2& v, size_t a) { return a == 0 ? v.x : v.y; }
float axis_min(const Rect& r, size_t a) { return a == 0 ? r.min.x : r.min.y; }
float axis_max(const Rect& r, size_t a) { return a == 0 ? r.max.x : r.max.y; }

Id bar_used_key() { return Id::make("gui.scroll_bar_used"); }
// Storing the frame number instead of a flag means nothing has to be reset: the mark goes stale
// when the next frame begins.
void note_scroll_bar_used(Context& ctx) { ctx.data().insert_temp(bar_used_key(), ctx.frame_number()); }
}  // namespace

// The height can stay infinite for an area that does not scroll vertically; end then replaces it
// with the content's height. min_scrolled_ matters only where the available space and max_size_
// are both unbounded.
Vec2 ScrollArea::view_size(const Ui& ui) const {
    Rect outer = ui.available_rect_before_wrap();
    Vec2 inner_max{std::min(outer.width(), max_size_.x), std::min(outer.height(), max_size_.y)};
    // An area that only scrolls sideways is as tall as its content, also in a taller list.
    if (!std::isfinite(inner_max.y) && axes_[1])
        inner_max.y = std::min(max_size_.y, std::max(min_scrolled_.y, ui.ctx().screen_rect().height()));
    if (!std::isfinite(inner_max.x)) inner_max.x = std::min(max_size_.x, std::max(min_scrolled_.x, ui.ctx().screen_rect().width()));
    // The space left in the parent may be negative, which would turn the clip rectangle inside
    // out.
    inner_max.x = std::max(inner_max.x, 0.0f);
    inner_max.y = std::max(inner_max.y, 0.0f);
    return inner_max;
}

bool scroll_bar_used_this_frame(Context& ctx) {
    return ctx.data().get_temp<uint64_t>(bar_used_key()) == ctx.frame_number();
}

ScrollArea::Prepared ScrollArea::begin(Ui& ui) const {
    Id id = id_in(ui);
    ScrollState state = ui.data().get_temp<ScrollState>(id).value_or(ScrollState{});
    // The stick settings only seed the first frame; afterwards stuck_to_end follows where the user
    // has scrolled.
    if (!state.seen) {
        state.stuck_to_end = {stick_right_, stick_bottom_};
        state.seen = true;
    }
    for (size_t a = 0; a < 2; ++a)
        if (set_offset_[a]) {
            // Only the lower bound can be applied here, as the content size is not known until
            // end. Clearing the flag keeps end from jumping back to the end of the content.
            axis(state.offset, a) = std::max(0.0f, *set_offset_[a]);
            state.stuck_to_end[a] = false;
        }
    Rect outer = ui.available_rect_before_wrap();
    Vec2 inner_max = view_size(ui);

    Pos2 origin = outer.min;
    // A scrolling axis has no limit, so the content takes its natural size; the other axis is held
    // to the view.
    Vec2 content_max{axes_[0] ? std::numeric_limits<float>::infinity() : inner_max.x,
                     axes_[1] ? std::numeric_limits<float>::infinity() : inner_max.y};
    // The content is drawn scrolled by whole pixels: scrolling then moves everything in
    // the area by the same pixels, and the window can move what it kept instead of
    // painting it again.
    const float ppp = ui.ctx().pixels_per_point();
    // At 1.5 pixels per point, an offset of 10.5 is 15.75 pixels, drawn at 16, or about 10.67
    // points. state.offset itself keeps the fraction, so small movements still add up.
    auto whole_pixels = [ppp](float v) { return ppp > 0 ? std::round(v * ppp) / ppp : v; };
    const Vec2 drawn{whole_pixels(state.offset.x), whole_pixels(state.offset.y)};
    // Content that scrolls sideways starts as wide as the view.
    Rect content_rect = Rect::from_min_size(origin - drawn, {axes_[0] ? inner_max.x : content_max.x, content_max.y});
    if (axes_[0]) content_rect.max.x = std::numeric_limits<float>::infinity();
    Ui content = ui.child_ui_with_id(content_rect, ui.layout().is_horizontal() ? Layout::top_down() : ui.layout(), id);
    // Intersected with the parent's clip, so a nested area cannot draw outside the one around it.
    Rect clip = intersect(ui.clip_rect(), Rect::from_min_size(origin, inner_max));
    content.set_clip_rect(clip);
    if (ui.is_visible()) ui.ctx().note_scroll_place(id, clip, drawn);
    // In content coordinates, with 0 at the first line, which is the form visible_rows works with.
    Rect viewport = Rect::from_min_size({drawn.x, drawn.y}, inner_max);
    return {std::move(content), id, state, outer, inner_max, origin, drawn, viewport};
}

// Needs the Prepared of the same frame's begin, after the content was added. Requests, wheel and
// bars change the offset freely; the last loop brings it back into range, so it must stay after
// them.
void ScrollArea::end(Ui& ui, Prepared& p, Id& out_id, ScrollState& out_state, Vec2& out_content,
                     Rect& out_inner) const {
    Context ctx = ui.ctx();
    ScrollState& st = p.state;
    Rect used = p.content.min_rect();
    Pos2 content_origin = p.origin - p.drawn;
    // Measured from the shifted origin, which cancels the scrolling: with the area at y 100, 40
    // drawn off and content ending at 460, the height is 460 - 60 = 400.
    Vec2 content_size{std::max(0.0f, used.max.x - content_origin.x), std::max(0.0f, used.max.y - content_origin.y)};

    // Content that also scrolls up and down keeps room for the sideways bar below its last
    // line: the bar never covers it, also when the area follows its end.
    if (axes_[0] && axes_[1] && content_size.x > p.inner_max.x + 0.5f) content_size.y += ui.spacing().scroll.bar_width;

    Vec2 inner_size = p.inner_max;
    for (size_t a = 0; a < 2; ++a) {
        if (shrink_[a]) axis(inner_size, a) = std::min(axis(p.inner_max, a), axis(content_size, a));
        if (axes_[a] && !shrink_[a]) axis(inner_size, a) = axis(p.inner_max, a);
    }
    // A vertical list keeps its full width unless told to shrink.
    if (!axes_[0] && !shrink_[0]) inner_size.x = p.inner_max.x;
    if (!std::isfinite(inner_size.y)) inner_size.y = content_size.y;
    // An area that scrolls sideways only and is as tall as its content keeps room for its
    // bar below the content, so the bar never covers the last line.
    if (axes_[0] && !axes_[1] && shrink_[1] && content_size.x > inner_size.x + 0.5f)
        inner_size.y = std::min(p.inner_max.y, content_size.y + ui.spacing().scroll.bar_width);
    Rect inner = Rect::from_min_size(p.origin, inner_size);

    Vec2 before = st.offset;
    bool user_scrolled[2] = {false, false};

    // Scroll-to requests from inside this area.
    for (size_t a = 0; a < 2; ++a) {
        // Skipped before taking the target, so a request along an axis that does not scroll here
        // is not consumed.
        if (!axes_[a]) continue;
        auto target = ctx.take_scroll_target(a);
        if (!target) continue;
        float t0 = axis_min(target->rect, a), t1 = axis_max(target->rect, a);
        float v0 = axis_min(inner, a), v1 = axis_max(inner, a);
        float delta = 0;
        // Without an alignment it scrolls as little as possible. For a view of 100 to 300, a
        // target of 280 to 340 moves it by 40; one of 150 to 500 moves it by 50, not 200, which
        // keeps its start in view.
        if (!target->align) {
            if (t0 < v0) delta = t0 - v0;
            else if (t1 > v1) delta = std::min(t1 - v1, t0 - v0);
        } else if (*target->align == Align::Min) {
            delta = t0 - v0;
        } else if (*target->align == Align::Center) {
            delta = (t0 + t1) / 2 - (v0 + v1) / 2;
        } else {
            delta = t1 - v1;
        }
        axis(st.offset, a) += delta;
        // A request that is already satisfied does not count as scrolling, so an area following
        // its end keeps doing so.
        user_scrolled[a] = delta != 0;
    }

    // Wheel.
    bool pointer_in = ui.rect_contains_pointer(inner);
    if (enabled_ && pointer_in) {
        // A component is 1 only where content exceeds the view, so an area that fits does not ask
        // for the wheel's movement.
        Vec2 mask{axes_[0] && content_size.x > inner_size.x ? 1.0f : 0.0f,
                  axes_[1] && content_size.y > inner_size.y ? 1.0f : 0.0f};
        // A vertical-only area also scrolls with the sideways wheel turned by shift.
        Vec2 d = ctx.take_scroll_delta(mask);
        if (wheel_sideways_ && !axes_[1] && mask.x > 0) d.x += ctx.take_scroll_delta({0, 1}).y;
        if (d.x != 0) user_scrolled[0] = true;
        if (d.y != 0) user_scrolled[1] = true;
        st.offset -= d;
    }

    // Scroll bars.
    const ScrollStyle& ss = ui.spacing().scroll;
    for (size_t a = 0; a < 2; ++a) {
        if (!axes_[a]) continue;
        float view = axis(inner_size, a);
        float total = axis(content_size, a);
        // The half point of tolerance keeps rounding from raising a bar, and leaves max_offset
        // above zero for the divisions below.
        if (total <= view + 0.5f || view <= 0) continue;
        Rect bar = a == 1 ? Rect{{inner.max.x - ss.bar_width, inner.min.y}, inner.max}
                          : Rect{{inner.min.x, inner.max.y - ss.bar_width}, inner.max};
        Id bar_id = p.id.with(a == 0 ? "hbar" : "vbar");
        // A bar is worked with the pointer; Tab passes it by.
        constexpr Sense bar_sense{.hover = true, .click = true, .drag = true, .focusable = false};
        Response r = ui.interact_with_role(bar, bar_id, bar_sense, WidgetRole::ScrollBar);
        // The release counts too, so the frame that ends a drag is still marked as bar use.
        if (r.clicked() || r.dragged() || r.drag_stopped()) note_scroll_bar_used(ui.ctx());
        float track = axis(bar.size(), a);
        // With a track and view of 200 and content of 1000, the handle is 40 long (if the minimum
        // allows) and has 160 to travel for 800 of offset, so dragging it by 10 scrolls 50.
        float handle_len = std::max(ss.handle_min_length, track * view / total);
        float max_offset = total - view;
        if (r.dragged()) {
            float movable = std::max(1.0f, track - handle_len);
            axis(st.offset, a) += axis(r.drag_delta(), a) * max_offset / movable;
            user_scrolled[a] = true;
        } else if (r.clicked()) {
            if (auto pos = ctx.input().pointer.interact_pos) {
                // Centres the handle on the pointer: in the same example, a click at 100 gives 80,
                // hence an offset of 80 / 160 * 800 = 400. Clicks near the ends fall out of range
                // and are clamped later.
                float rel = (a == 0 ? pos->x - bar.min.x : pos->y - bar.min.y) - handle_len / 2;
                axis(st.offset, a) = rel / std::max(1.0f, track - handle_len) * max_offset;
                user_scrolled[a] = true;
            }
        }
        // A clamped copy for drawing, because st.offset may still be out of range at this point.
        float off = std::clamp(axis(st.offset, a), 0.0f, max_offset);
        float start = (track - handle_len) * (max_offset > 0 ? off / max_offset : 0);
        bool wide = r.hovered() || r.dragged() || !ss.floating || pointer_in;
        float width = wide ? ss.bar_width - ss.bar_inner_margin : ss.floating_width;
        Rect handle = a == 1 ? Rect{{bar.max.x - width - 2, bar.min.y + start}, {bar.max.x - 2, bar.min.y + start + handle_len}}
                             : Rect{{bar.min.x + start, bar.max.y - width - 2}, {bar.min.x + start + handle_len, bar.max.y - 2}};
        const WidgetVisuals& v = r.dragged() ? ui.visuals().widgets.active
                                 : r.hovered() ? ui.visuals().widgets.hovered
                                               : ui.visuals().widgets.inactive;
        // Capped before the cast, as a larger value would not fit in uint8_t.
        uint8_t radius = static_cast<uint8_t>(std::min(width / 2, 255.0f));
        if (ui.is_visible()) ui.painter().rect_filled(handle, CornerRadius::same(radius), v.bg_fill);
    }

    // Clamp and stick to the end.
    const bool stick[2] = {stick_right_, stick_bottom_};
    for (size_t a = 0; a < 2; ++a) {
        float max_offset = std::max(0.0f, axis(content_size, a) - axis(inner_size, a));
        if (!axes_[a]) {
            axis(st.offset, a) = 0;
            continue;
        }
        // Follows growing content unless the user scrolled in this frame: in a view of 200, growth
        // from 500 to 600 takes the offset from 300 to 400.
        if (stick[a] && st.stuck_to_end[a] && !user_scrolled[a]) axis(st.offset, a) = max_offset;
        axis(st.offset, a) = std::clamp(axis(st.offset, a), 0.0f, max_offset);
        // Decided anew after clamping, with a point of slack: at a maximum of 400, an offset of
        // 350 stops the following and 399 resumes it.
        if (stick[a]) st.stuck_to_end[a] = axis(st.offset, a) >= max_offset - 1.0f;
    }
    // The content was already placed with the old offset, so another frame is needed to show the
    // new one.
    if (st.offset.x != before.x || st.offset.y != before.y) ctx.request_repaint();

    st.content_size = content_size;
    st.inner_size = inner_size;
    ui.data().insert_temp(p.id, st);
    // The parent gives up only the visible box, not the full content size.
    ui.advance_cursor_after_rect(inner);
    out_id = p.id;
    out_state = st;
    out_content = content_size;
    out_inner = inner;
}

// Returns a half-open range. With rows of 20, spacing 4 and a viewport from 240 to 480, the step
// is 24 and the rows are 10 to 21, the last one a spare. The rows must really be row_height tall,
// or they drift from their places.
std::pair<size_t, size_t> ScrollArea::visible_rows(Ui& content, Rect viewport, float row_height, size_t total_rows) {
    float spacing = content.spacing().item_spacing.y;
    float step = row_height + spacing;
    if (total_rows == 0 || step <= 0) return {0, 0};
    float total_height = step * static_cast<float>(total_rows) - spacing;
    size_t first = static_cast<size_t>(std::max(0.0f, std::floor(viewport.min.y / step)));
    size_t end = static_cast<size_t>(std::max(0.0f, std::ceil(viewport.max.y / step))) + 1;
    // A viewport past the end, as after the list got shorter, gives an empty range instead of rows
    // that do not exist.
    first = std::min(first, total_rows);
    end = std::clamp(end, first, total_rows);
    Rect cursor = content.cursor();
    float top = cursor.min.y;
    // Reserves the height of all rows, so that end sizes the bar for the whole list although few
    // rows are added; the space below stands in for the rows skipped above.
    content.set_min_height(total_height);
    content.add_space(step * static_cast<float>(first));
    (void)top;
    return {first, end};
}

}  // namespace gui
