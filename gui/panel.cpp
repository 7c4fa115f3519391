/*
 * Lays out, animates and paints panels that hug an edge of a region, in a begin and end pair
 * around the caller's content. The begin half works out the rectangle from remembered size,
 * reserves a paint slot beneath the content and returns a clipped child Ui; the end half fills
 * that slot with frame and separator and returns the response whose rect tells callers how much
 * room was used. Side panels learn their width from pointer gestures and persist it, while top and
 * bottom panels learn their height from the content and keep it in temporary memory, so a pass
 * lays out with what an earlier one stored.
 */
#include "gui/panel.hpp"

#include <algorithm>

namespace gui {

namespace {
// The grab strip reaches this far to both sides of the edge, so it is 6 wide in all.
constexpr float kHandleHalfWidth = 3.0f;
constexpr float kCollapseOvershoot = 40.0f;  // dragging this far below the minimum collapses
constexpr float kExpandDrag = 20.0f;         // dragging a collapsed edge this far expands
}  // namespace

float SidePanel::expanded_width(Context& ctx) const {
    float w = ctx.data().get_persisted<PanelState>(id_).value_or(PanelState{default_width_}).width;
    // Written as a negation so that NaN falls back to the default along with zero and negative
    // widths.
    if (!(w > 0)) w = default_width_;
    // std::clamp needs its low bound not above its high one, hence the inner max: a range of 96 to
    // 50 gives 96.
    return std::clamp(w, min_width_, std::max(min_width_, max_width_));
}

SidePanel::Begun SidePanel::begin(Ui& parent, bool& expanded) const {
    Context ctx = parent.ctx();
    Rect avail = parent.available_rect_before_wrap();
    float width = expanded_width(ctx);
    float t = ctx.animate_bool(id_.with("expanded"), expanded);
    // With width 200 and t 0.25 a left panel starting at x 0 shows 0 to 50, while `full` spans
    // -150 to 50. Content is laid out in `full` and clipped to `panel`, so it slides with the edge
    // instead of being squeezed and rewrapped during the animation.
    float shown = width * t;
    const bool left = side_ == Side::Left;
    Rect panel = left ? Rect{avail.min, {avail.min.x + shown, avail.max.y}}
                      : Rect{{avail.max.x - shown, avail.min.y}, avail.max};
    Rect full = left ? Rect{{panel.max.x - width, avail.min.y}, {panel.max.x, avail.max.y}}
                     : Rect{{panel.min.x, avail.min.y}, {panel.min.x + width, avail.max.y}};

    // A collapsed panel keeps its handle even when it is not resizable, otherwise no gesture here
    // could open it again.
    if (resizable_ || !expanded) {
        float edge = left ? panel.max.x : panel.min.x;
        Rect handle{{edge - kHandleHalfWidth, avail.min.y}, {edge + kHandleHalfWidth, avail.max.y}};
        Response r = parent.interact_with_role(handle, id_.with("resize"), Sense::click_and_drag(), WidgetRole::ResizeHandle);
        if (r.hovered() || r.dragged()) ctx.set_cursor_icon(CursorIcon::ResizeHorizontal);
        auto pos = ctx.input().pointer.latest_pos;
        // One drag gesture toggles the panel at most once.
        Id toggled_id = id_.with("gesture_toggled");
        bool toggled = ctx.data().get_temp<bool>(toggled_id).value_or(false);
        // The flag outlives the pass that set it and is cleared once the handle is no longer
        // dragged, which arms the next gesture.
        if (!r.dragged() && toggled) ctx.data().insert_temp(toggled_id, false), toggled = false;
        Id start_id = id_.with("drag_start_width");
        if (r.drag_started()) ctx.data().insert_temp(start_id, width);
        if (r.double_clicked()) {
            expanded = !expanded;
        } else if (r.dragged() && pos && !toggled) {
            // Resizing waits until the opening animation is done. With a minimum of 96, a pointer
            // at 70 holds the width at 96, and one at 55 is below 96 - 40 = 56 and collapses the
            // panel.
            if (expanded && t >= 1) {
                float w = left ? pos->x - panel.min.x : panel.max.x - pos->x;
                if (w < min_width_ - kCollapseOvershoot) {
                    expanded = false;
                    // Without this flag the same drag would reopen the panel on a later pass: a
                    // pointer 55 from the outer side is already past the 20 that expands it.
                    ctx.data().insert_temp(toggled_id, true);
                    // Collapsing by dragging keeps the width the panel had before the drag.
                    width = ctx.data().get_temp<float>(start_id).value_or(width);
                    // Earlier passes of this drag may have stored widths clamped down to the
                    // minimum, so the starting width has to be written back over them.
                    ctx.data().insert_persisted(id_, PanelState{width});
                } else if (resizable_) {
                    width = std::clamp(w, min_width_, std::max(min_width_, max_width_));
                    // The rectangles above are already computed, so the new width shows from the
                    // next pass on.
                    ctx.data().insert_persisted(id_, PanelState{width});
                }
            } else if (!expanded) {
                // Measured from the outer side of the region. For a right panel ending at x 1000,
                // a pointer at 970 gives 30 and expands it.
                float out = left ? pos->x - avail.min.x : avail.max.x - pos->x;
                if (out > kExpandDrag) {
                    expanded = true;
                    ctx.data().insert_temp(toggled_id, true);
                }
            }
        }
    }

    Frame fr = frame_.value_or(Frame::side_top_panel(parent.style()));
    // Reserved before the content draws so that the frame lies beneath it, although its shapes are
    // only set in `end`.
    ShapeIdx bg = parent.painter().reserve();
    Ui content = parent.child_ui_with_id(shrink_by(full, fr.inner_margin), Layout::top_down(), id_);
    content.set_clip_rect(intersect(parent.clip_rect(), panel));
    return {std::move(content), bg, panel, t > 0};
}

Response SidePanel::end(Ui& parent, Begun& b) const {
    Frame fr = frame_.value_or(Frame::side_top_panel(parent.style()));
    if (b.draw) {
        std::vector<kestrine::Shape> shapes;
        shapes.push_back(fr.paint_shape(b.panel_rect));
        if (separator_) {
            Stroke s = parent.visuals().widgets.noninteractive.bg_stroke;
            // Moved inward by half the stroke so the line stays within the panel: a 1 wide line on
            // an edge at 200 is centred on 199.5.
            float x = side_ == Side::Left ? b.panel_rect.max.x - s.width / 2 : b.panel_rect.min.x + s.width / 2;
            shapes.push_back(kestrine::Shape::line_segment({x, b.panel_rect.min.y}, {x, b.panel_rect.max.y}, s));
        }
        Painter p = parent.painter();
        p.set(b.background, kestrine::Shape::group(std::move(shapes)));
    }
    // Runs for a fully collapsed panel too. Its rect then has no width and takes nothing from the
    // region.
    return parent.interact(b.panel_rect, id_, Sense::none());
}

TopBottomPanel::Begun TopBottomPanel::begin(Ui& parent) const {
    Context ctx = parent.ctx();
    Rect avail = parent.available_rect_before_wrap();
    Frame fr = frame_.value_or(Frame::side_top_panel(parent.style()));
    // An exact height wins outright. Otherwise the height measured by an earlier `end` is used, or
    // the minimum when none is stored yet.
    float height = exact_height_.value_or(
        std::max(min_height_, ctx.data().get_temp<float>(id_.with("height")).value_or(min_height_)));
    Rect rect = side_ == TopBottomSide::Top ? Rect{avail.min, {avail.max.x, avail.min.y + height}}
                                            : Rect{{avail.min.x, avail.max.y - height}, avail.max};
    ShapeIdx bg = parent.painter().reserve();
    Rect content_max = shrink_by(rect, fr.inner_margin);
    Rect clip = intersect(parent.clip_rect(), rect);
    if (side_ == TopBottomSide::Bottom && !exact_height_) {
        // Content taller than last pass runs past the bottom edge until `end`
        // moves it up to where it belongs: it has the room the panel may take,
        // and nothing of it is cut off before. Above, the panel's top stays the
        // edge: what paints on layers of its own (snow over the composer) keeps
        // off the area above the panel.
        content_max.max.y = std::max(content_max.max.y, content_max.min.y + avail.height() -
                                                            fr.inner_margin.top - fr.inner_margin.bottom);
        // For a region from 0 to 600 the clip reaches down to 1200, so content that outgrew the
        // old height still gets painted before it is moved up.
        clip.max.y = avail.max.y + std::max(avail.height(), 0.0f);
    }
    Ui content = parent.child_ui_with_id(content_max, Layout::top_down(), id_);
    content.set_clip_rect(clip);
    // The mark is taken before the caller's content is drawn, so `end` can move what was added
    // since.
    return {std::move(content), bg, rect, parent.clip_rect(), ctx.pass_mark(parent.layer_id())};
}

Response TopBottomPanel::end(Ui& parent, Begun& b) const {
    Context ctx = parent.ctx();
    Frame fr = frame_.value_or(Frame::side_top_panel(parent.style()));
    float needed = b.content.min_rect().height() + fr.inner_margin.top + fr.inner_margin.bottom;
    float height = exact_height_.value_or(std::max(min_height_, needed));
    float before = ctx.data().get_temp<float>(id_.with("height")).value_or(-1);
    if (height != before) {
        ctx.data().insert_temp(id_.with("height"), height);
        // The next `begin` reads the stored height, so another pass is needed for the layout to
        // settle. An exact height never depends on the stored one.
        if (!exact_height_) ctx.request_repaint();
    }
    Rect rect = b.max_rect;
    if (side_ == TopBottomSide::Top)
        rect.max.y = rect.min.y + height;
    else
        rect.min.y = rect.max.y - height;
    // If the old height was 40 in a region ending at 600, content began from a top of 560. A new
    // height of 60 puts the top at 540, so the content moves by -20. A top panel needs no move
    // because its upper edge stays put.
    if (side_ == TopBottomSide::Bottom && !exact_height_) {
        // Laid out from where last pass's height put the top: a panel that grew
        // or shrank shows at its new height in this very pass.
        ctx.shift_since(parent.layer_id(), b.mark, Vec2{0, rect.min.y - b.max_rect.min.y},
                        intersect(b.parent_clip, rect));
    }
    std::vector<kestrine::Shape> shapes;
    shapes.push_back(fr.paint_shape(rect));
    if (separator_) {
        Stroke s = parent.visuals().widgets.noninteractive.bg_stroke;
        float y = side_ == TopBottomSide::Top ? rect.max.y - s.width / 2 : rect.min.y + s.width / 2;
        shapes.push_back(kestrine::Shape::line_segment({rect.min.x, y}, {rect.max.x, y}, s));
    }
    Painter p = parent.painter();
    p.set(b.background, kestrine::Shape::group(std::move(shapes)));
    return parent.interact(rect, id_, Sense::none());
}

}  // namespace gui
