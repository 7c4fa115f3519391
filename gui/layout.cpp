/*
 * Places items one after another inside a region and tracks how much of it they use. For each item
 * the caller asks next_frame for a slot, justify_and_align for the item's rect in that slot, then
 * passes both to advance_after_rects, which alone commits the placement. The cursor's leading edge
 * says where the next slot starts, while the far edges come from max_rect_, so resizing the region
 * affects the next item. Used space gathers in min_rect_, and max_rect_ grows with it when content
 * overflows.
 */
#include "gui/layout.hpp"

#include <algorithm>

namespace gui {

Placer::Placer(Layout layout, Rect max_rect) : layout_(layout), max_rect_(max_rect), cursor_(max_rect) {
    Pos2 start = max_rect.min;
    switch (layout.main_dir) {
        case Direction::LeftToRight: start = {max_rect.min.x, max_rect.min.y}; break;
        case Direction::RightToLeft: start = {max_rect.max.x, max_rect.min.y}; break;
        case Direction::TopDown: start = {align_in(layout.cross_align, max_rect.min.x, max_rect.max.x, 0), max_rect.min.y}; break;
        case Direction::BottomUp: start = {align_in(layout.cross_align, max_rect.min.x, max_rect.max.x, 0), max_rect.max.y}; break;
    }
    if (layout.is_horizontal()) start.y = align_in(layout.cross_align, max_rect.min.y, max_rect.max.y, 0);
    // Nothing is used yet: an empty rect at the point where items will gather, so the first union
    // does not stretch from an unrelated corner.
    min_rect_ = {start, start};
    row_bottom_ = max_rect.min.y;
}

// The far edge is clamped to the cursor, so an overfull region gives a zero size, not a negative
// one: with the region ending at x = 100 and the cursor at 104, the width left is 0.
Rect Placer::available_rect_before_wrap() const {
    const Rect& m = max_rect_;
    const Rect& c = cursor_;
    switch (layout_.main_dir) {
        case Direction::LeftToRight: return {{c.min.x, c.min.y}, {std::max(m.max.x, c.min.x), std::max(m.max.y, c.min.y)}};
        case Direction::RightToLeft: return {{std::min(m.min.x, c.max.x), c.min.y}, {c.max.x, std::max(m.max.y, c.min.y)}};
        case Direction::TopDown: return {{m.min.x, c.min.y}, {m.max.x, std::max(m.max.y, c.min.y)}};
        case Direction::BottomUp: return {{m.min.x, std::min(m.min.y, c.max.y)}, {m.max.x, c.max.y}};
    }
    return m;
}

// Changes no state, so it can be asked about a size without placing anything; a wrap takes effect
// when the frame reaches advance_after_rects.
Rect Placer::next_frame(Vec2 desired, Vec2 spacing) const {
    Rect avail = available_rect_before_wrap();
    if (layout_.is_horizontal() && layout_.main_wrap && desired.x > avail.width()) {
        bool at_row_start = layout_.main_dir == Direction::LeftToRight ? cursor_.min.x <= max_rect_.min.x
                                                                       : cursor_.max.x >= max_rect_.max.x;
        // An item wider than a whole row stays where it is when the row is still empty, since
        // another row would be no wider.
        if (!at_row_start) {
            // The new row starts below the tallest item so far: with row_bottom_ 20, spacing 4 and
            // an item 30 x 10 that finds only 20 left, the row spans y 24 to 34.
            float y = row_bottom_ + spacing.y;
            if (layout_.main_dir == Direction::LeftToRight)
                avail = {{max_rect_.min.x, y}, {max_rect_.max.x, std::max(y, max_rect_.max.y)}};
            else
                avail = {{max_rect_.min.x, y}, {max_rect_.max.x, std::max(y, max_rect_.max.y)}};
            // A wrapped row is only as tall as its items.
            avail.max.y = y + desired.y;
        }
    }
    switch (layout_.main_dir) {
        case Direction::LeftToRight: {
            float w = layout_.main_justify ? std::max(avail.width(), desired.x) : desired.x;
            // Without wrapping the slot takes all the height left, which gives the cross alignment
            // room to act; with wrapping that would swallow the rows below.
            float h = std::max(layout_.main_wrap ? desired.y : avail.height(), desired.y);
            return Rect::from_min_size(avail.min, {w, h});
        }
        case Direction::RightToLeft: {
            float w = layout_.main_justify ? std::max(avail.width(), desired.x) : desired.x;
            float h = std::max(layout_.main_wrap ? desired.y : avail.height(), desired.y);
            return Rect{{avail.max.x - w, avail.min.y}, {avail.max.x, avail.min.y + h}};
        }
        case Direction::TopDown: {
            float w = std::max(avail.width(), desired.x);
            float h = layout_.main_justify ? std::max(avail.height(), desired.y) : desired.y;
            return Rect::from_min_size(avail.min, {w, h});
        }
        case Direction::BottomUp: {
            float w = std::max(avail.width(), desired.x);
            float h = layout_.main_justify ? std::max(avail.height(), desired.y) : desired.y;
            return Rect{{avail.min.x, avail.max.y - h}, {avail.min.x + w, avail.max.y}};
        }
    }
    return avail;
}

// Main and cross settings are mapped to x and y first. An unjustified main axis packs towards the
// side items flow from, and main_align counts only when that axis is justified.
Rect Placer::justify_and_align(const Rect& frame, Vec2 desired) const {
    const bool horizontal = layout_.is_horizontal();
    const bool hj = horizontal ? layout_.main_justify : layout_.cross_justify;
    const bool vj = horizontal ? layout_.cross_justify : layout_.main_justify;
    Align ha = layout_.cross_align;
    Align va = layout_.cross_align;
    if (horizontal)
        ha = layout_.main_justify ? layout_.main_align
                                  : (layout_.main_dir == Direction::RightToLeft ? Align::Max : Align::Min);
    else
        va = layout_.main_justify ? layout_.main_align
                                  : (layout_.main_dir == Direction::BottomUp ? Align::Max : Align::Min);
    Vec2 size{hj ? std::max(frame.width(), desired.x) : desired.x, vj ? std::max(frame.height(), desired.y) : desired.y};
    return Rect::from_min_size({align_in(ha, frame.min.x, frame.max.x, size.x), align_in(va, frame.min.y, frame.max.y, size.y)},
                               size);
}

// The cursor steps past the frame, but only the widget counts as used: a top-down slot spans the
// full width, and counting it would make each narrow item claim the whole region.
void Placer::advance_after_rects(const Rect& frame, const Rect& widget, Vec2 spacing) {
    switch (layout_.main_dir) {
        case Direction::LeftToRight:
        case Direction::RightToLeft:
            // A frame lower than the cursor is the only sign that next_frame wrapped. The row's
            // bottom then restarts from this widget instead of keeping the previous row's.
            if (frame.min.y > cursor_.min.y) {  // wrapped to a new row
                cursor_.min.y = frame.min.y;
                row_bottom_ = widget.max.y;
            } else {
                row_bottom_ = std::max(row_bottom_, widget.max.y);
            }
            if (layout_.main_dir == Direction::LeftToRight)
                cursor_.min.x = frame.max.x + spacing.x;
            else
                cursor_.max.x = frame.min.x - spacing.x;
            break;
        case Direction::TopDown: cursor_.min.y = frame.max.y + spacing.y; break;
        case Direction::BottomUp: cursor_.max.y = frame.min.y - spacing.y; break;
    }
    expand_to_include(widget);
}

void Placer::add_space(float amount) {
    switch (layout_.main_dir) {
        case Direction::LeftToRight: cursor_.min.x += amount; expand_to_include(Rect{{cursor_.min.x, cursor_.min.y}, {cursor_.min.x, cursor_.min.y}}); break;
        case Direction::RightToLeft: cursor_.max.x -= amount; expand_to_include(Rect{{cursor_.max.x, cursor_.min.y}, {cursor_.max.x, cursor_.min.y}}); break;
        // The point added reuses the used rect's own x, so vertical space adds height without
        // widening it.
        case Direction::TopDown: cursor_.min.y += amount; expand_to_include(Rect{{min_rect_.min.x, cursor_.min.y}, {min_rect_.min.x, cursor_.min.y}}); break;
        case Direction::BottomUp: cursor_.max.y -= amount; expand_to_include(Rect{{min_rect_.min.x, cursor_.max.y}, {min_rect_.min.x, cursor_.max.y}}); break;
    }
}

void Placer::expand_to_include(const Rect& r) {
    min_rect_ = union_rect(min_rect_, r);
    max_rect_ = union_rect(max_rect_, r);
}

// Grows the used rect away from its anchored side and never shrinks it; zero or negative widths
// are ignored.
void Placer::set_min_width(float w) {
    if (w <= 0) return;
    Rect r = min_rect_;
    switch (layout_.horizontal_align()) {
        case Align::Min: r.max.x = std::max(r.max.x, r.min.x + w); break;
        case Align::Max: r.min.x = std::min(r.min.x, r.max.x - w); break;
        case Align::Center: {
            float c = r.center().x;
            if (r.width() < w) r.min.x = c - w / 2, r.max.x = c + w / 2;
            break;
        }
    }
    // Centred items sit around the region's centre, which may differ from that of the used rect,
    // so the width is reserved around both. With 40 to 50 used in a region 0 to 100 and w = 20,
    // the result is 35 to 60.
    if (layout_.is_vertical() && layout_.cross_align == Align::Center) {
        float c = max_rect_.center().x;
        r.min.x = std::min(r.min.x, c - w / 2);
        r.max.x = std::max(r.max.x, c + w / 2);
    }
    expand_to_include(r);
}

void Placer::set_min_height(float h) {
    if (h <= 0) return;
    Rect r = min_rect_;
    if (layout_.main_dir == Direction::BottomUp)
        r.min.y = std::min(r.min.y, r.max.y - h);
    else
        r.max.y = std::max(r.max.y, r.min.y + h);
    expand_to_include(r);
}

void Placer::set_max_width(float w) {
    switch (layout_.horizontal_align()) {
        case Align::Min: max_rect_.max.x = max_rect_.min.x + w; break;
        case Align::Max: max_rect_.min.x = max_rect_.max.x - w; break;
        case Align::Center: {
            float c = max_rect_.center().x;
            max_rect_.min.x = c - w / 2;
            max_rect_.max.x = c + w / 2;
            break;
        }
    }
    // Space already used cannot be cut off: limiting a left-aligned region 0 to 200 to w = 100
    // when 0 to 120 is used leaves it 120 wide.
    max_rect_ = union_rect(max_rect_, min_rect_);
    // Right-to-left slots start at the cursor's right edge, so it must not lie beyond the
    // region's.
    if (layout_.main_dir == Direction::RightToLeft) cursor_.max.x = std::min(cursor_.max.x, max_rect_.max.x);
}

// The edge items start from stays fixed, the bottom for bottom-up and the top otherwise, and used
// space again sets the lower limit.
void Placer::set_max_height(float h) {
    if (layout_.main_dir == Direction::BottomUp)
        max_rect_.min.y = max_rect_.max.y - h;
    else
        max_rect_.max.y = max_rect_.min.y + h;
    max_rect_ = union_rect(max_rect_, min_rect_);
}

}  // namespace gui
