#pragma once
// Scroll areas: vertical, horizontal or both; offset memory per id, wheel scrolling
// eased over frames, scroll bars, stick-to-bottom, scroll-to requests and rows shown
// by index for long lists.

#include <array>
#include <limits>
#include <optional>
#include <type_traits>

#include "gui/ui.hpp"

namespace gui {

struct ScrollState {
    Vec2 offset;
    Vec2 content_size;
    Vec2 inner_size;
    std::array<bool, 2> stuck_to_end{true, true};
    bool seen = false;
};

template <typename T>
struct ScrollAreaOutput {
    T inner;
    Id id;
    ScrollState state;
    Vec2 content_size;
    Rect inner_rect;  // the visible part on screen
};
template <>
struct ScrollAreaOutput<void> {
    Id id;
    ScrollState state;
    Vec2 content_size;
    Rect inner_rect;
};

class ScrollArea {
public:
    static ScrollArea vertical() { return ScrollArea(false, true); }
    static ScrollArea horizontal() { return ScrollArea(true, false); }
    static ScrollArea both() { return ScrollArea(true, true); }

    ScrollArea& id_salt(Id salt) & { salt_ = salt; return *this; }
    ScrollArea&& id_salt(Id salt) && { salt_ = salt; return std::move(*this); }
    ScrollArea& max_height(float h) & { max_size_.y = h; return *this; }
    ScrollArea&& max_height(float h) && { max_size_.y = h; return std::move(*this); }
    ScrollArea& max_width(float w) & { max_size_.x = w; return *this; }
    ScrollArea&& max_width(float w) && { max_size_.x = w; return std::move(*this); }
    ScrollArea& min_scrolled_height(float h) & { min_scrolled_.y = h; return *this; }
    ScrollArea&& min_scrolled_height(float h) && { min_scrolled_.y = h; return std::move(*this); }
    // Per axis (x, y): shrink to the content when it is smaller than the space.
    ScrollArea& auto_shrink(bool x, bool y) & { shrink_ = {x, y}; return *this; }
    ScrollArea&& auto_shrink(bool x, bool y) && { shrink_ = {x, y}; return std::move(*this); }
    ScrollArea& stick_to_bottom(bool s) & { stick_bottom_ = s; return *this; }
    ScrollArea&& stick_to_bottom(bool s) && { stick_bottom_ = s; return std::move(*this); }
    ScrollArea& stick_to_right(bool s) & { stick_right_ = s; return *this; }
    ScrollArea&& stick_to_right(bool s) && { stick_right_ = s; return std::move(*this); }
    // Sets the offset for this frame.
    ScrollArea& vertical_scroll_offset(float o) & { set_offset_[1] = o; return *this; }
    ScrollArea&& vertical_scroll_offset(float o) && { set_offset_[1] = o; return std::move(*this); }
    ScrollArea& horizontal_scroll_offset(float o) & { set_offset_[0] = o; return *this; }
    ScrollArea&& horizontal_scroll_offset(float o) && { set_offset_[0] = o; return std::move(*this); }
    // A horizontal-only area that the plain wheel scrolls sideways too (a strip of tabs with
    // nothing to scroll vertically around it).
    ScrollArea& wheel_scrolls_sideways(bool w) & { wheel_sideways_ = w; return *this; }
    ScrollArea&& wheel_scrolls_sideways(bool w) && { wheel_sideways_ = w; return std::move(*this); }
    ScrollArea& enable_scrolling(bool e) & { enabled_ = e; return *this; }
    ScrollArea&& enable_scrolling(bool e) && { enabled_ = e; return std::move(*this); }

    // The most the visible part may measure in `ui`, before shrinking to the content.
    Vec2 view_size(const Ui& ui) const;
    // The id the area keeps its state under in `ui`.
    Id id_in(const Ui& ui) const { return ui.make_persistent_id(salt_.value_or(Id::make("scroll_area"))); }

    // The body gets the content Ui.
    template <typename F>
    auto show(Ui& ui, F&& f) const {
        return show_viewport(ui, [&](Ui& content, Rect) { return std::forward<F>(f)(content); });
    }
    // The body gets the content Ui and the visible part in content coordinates.
    template <typename F>
    auto show_viewport(Ui& ui, F&& f) const {
        Prepared p = begin(ui);
        using R = std::invoke_result_t<F, Ui&, Rect>;
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(p.content, p.viewport);
            ScrollAreaOutput<void> out;
            end(ui, p, out.id, out.state, out.content_size, out.inner_rect);
            return out;
        } else {
            R inner = std::forward<F>(f)(p.content, p.viewport);
            ScrollAreaOutput<R> out{std::move(inner), {}, {}, {}, {}};
            end(ui, p, out.id, out.state, out.content_size, out.inner_rect);
            return out;
        }
    }
    // Only the rows in view are built: the body gets [first, end) of `total_rows` rows of
    // equal height (without spacing).
    template <typename F>
    auto show_rows(Ui& ui, float row_height, size_t total_rows, F&& f) const {
        return show_viewport(ui, [&](Ui& content, Rect viewport) {
            auto [first, end] = visible_rows(content, viewport, row_height, total_rows);
            return std::forward<F>(f)(content, first, end);
        });
    }

private:
    ScrollArea(bool h, bool v) : axes_{h, v} {}
    struct Prepared {
        Ui content;
        Id id;
        ScrollState state;
        Rect outer;       // the most the area may take
        Vec2 inner_max;   // the most the visible part may be
        Pos2 origin;      // content origin on screen for offset 0
        Vec2 drawn;       // the offset the content is drawn with: whole pixels
        Rect viewport;
    };
    Prepared begin(Ui& ui) const;
    void end(Ui& ui, Prepared& p, Id& id, ScrollState& state, Vec2& content_size, Rect& inner_rect) const;
    // Lays out the space above and the total height; returns the rows in view.
    static std::pair<size_t, size_t> visible_rows(Ui& content, Rect viewport, float row_height, size_t total_rows);

    std::array<bool, 2> axes_;
    std::optional<Id> salt_;
    Vec2 max_size_{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    Vec2 min_scrolled_{64, 64};
    std::array<bool, 2> shrink_{true, true};
    bool stick_bottom_ = false;
    bool stick_right_ = false;
    std::array<std::optional<float>, 2> set_offset_;
    bool enabled_ = true;
    bool wheel_sideways_ = false;
};

// Whether a scroll bar took the pointer's press, drag or release this frame
// (a popup stays open for its own bar).
bool scroll_bar_used_this_frame(Context& ctx);

}  // namespace gui
