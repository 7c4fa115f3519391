#pragma once
// Layouts: the main direction items flow in, the alignment across it, wrapping and
// justification, and the placement arithmetic a Ui uses to allocate space.

#include "gui/types.hpp"

namespace gui {

enum class Direction : uint8_t { LeftToRight, RightToLeft, TopDown, BottomUp };

struct Layout {
    Direction main_dir = Direction::TopDown;
    bool main_wrap = false;
    Align main_align = Align::Min;
    bool main_justify = false;
    Align cross_align = Align::Min;
    bool cross_justify = false;

    static constexpr Layout top_down(Align cross = Align::Min) { return {Direction::TopDown, false, Align::Min, false, cross, false}; }
    static constexpr Layout top_down_justified(Align cross = Align::Min) {
        return {Direction::TopDown, false, Align::Min, false, cross, true};
    }
    static constexpr Layout bottom_up(Align cross = Align::Min) { return {Direction::BottomUp, false, Align::Min, false, cross, false}; }
    static constexpr Layout left_to_right(Align cross = Align::Center) {
        return {Direction::LeftToRight, false, Align::Min, false, cross, false};
    }
    static constexpr Layout right_to_left(Align cross = Align::Center) {
        return {Direction::RightToLeft, false, Align::Max, false, cross, false};
    }
    // One item filling the whole region, centred in it.
    static constexpr Layout centered_and_justified(Direction dir) {
        return {dir, false, Align::Center, true, Align::Center, true};
    }

    constexpr Layout with_main_wrap(bool v) const { Layout l = *this; l.main_wrap = v; return l; }
    constexpr Layout with_main_align(Align a) const { Layout l = *this; l.main_align = a; return l; }
    constexpr Layout with_main_justify(bool v) const { Layout l = *this; l.main_justify = v; return l; }
    constexpr Layout with_cross_align(Align a) const { Layout l = *this; l.cross_align = a; return l; }
    constexpr Layout with_cross_justify(bool v) const { Layout l = *this; l.cross_justify = v; return l; }

    constexpr bool is_horizontal() const {
        return main_dir == Direction::LeftToRight || main_dir == Direction::RightToLeft;
    }
    constexpr bool is_vertical() const { return !is_horizontal(); }
    // A plain row inside this layout runs right to left: the layout is right to left,
    // or top-down/bottom-up with items pushed to the right edge.
    constexpr bool prefer_right_to_left() const {
        return main_dir == Direction::RightToLeft || (is_vertical() && cross_align == Align::Max);
    }
    // Horizontal alignment of a single item (text inside a label, for instance).
    constexpr Align horizontal_align() const {
        if (is_horizontal()) return main_dir == Direction::RightToLeft ? Align::Max : Align::Min;
        return cross_align;
    }
    friend constexpr bool operator==(const Layout&, const Layout&) = default;
};

// Where the next item goes inside a region; a Ui owns one.
class Placer {
public:
    Placer() = default;
    Placer(Layout layout, Rect max_rect);

    const Layout& layout() const { return layout_; }
    const Rect& max_rect() const { return max_rect_; }
    const Rect& min_rect() const { return min_rect_; }
    const Rect& cursor() const { return cursor_; }

    // The space left before the next item (without wrapping).
    Rect available_rect_before_wrap() const;
    // The slot an item of this size would get (wrapping first when needed).
    Rect next_frame(Vec2 desired, Vec2 spacing) const;
    // The item's rect inside its slot by the cross alignment and justification.
    Rect justify_and_align(const Rect& frame, Vec2 desired) const;
    // Moves the cursor past an allocated item.
    void advance_after_rects(const Rect& frame, const Rect& widget, Vec2 spacing);
    // Moves the cursor by an amount along the main direction.
    void add_space(float amount);
    // Grows the used and maximum rects to include the rect.
    void expand_to_include(const Rect& r);
    void set_max_rect(const Rect& r) { max_rect_ = r; }
    void set_min_width(float w);
    void set_max_width(float w);
    void set_min_height(float h);
    void set_max_height(float h);

private:
    Layout layout_;
    Rect max_rect_;
    Rect min_rect_;
    Rect cursor_;
    float row_bottom_ = 0;  // bottom of the current row when wrapping
};

}  // namespace gui
