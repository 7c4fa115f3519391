#pragma once
// A vertical list of rows of different heights that builds only the rows in view.
//
// Rows are built by index through a callback. The list remembers each row's height by
// the row's id (not its position), so inserting rows or a growing last row leaves the
// other rows' heights alone; a row is measured again when its version or the width
// changes. Rows never measured count with an estimate and are measured a few per frame
// within a time budget. While estimates are replaced, the row at the top of the view
// stays where it is on screen. The list can follow its end (a growing last row keeps
// the view at the bottom until the user scrolls up; what a row grew by in one frame is
// scrolled into view in the next, which the list asks for at the pace of background
// work: Context::request_repaint_soon) and scroll to a row, animated.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "gui/ui.hpp"

namespace gui {

// Who a row is: its height is kept under `id` and measured again when `version` changes
// (a fingerprint of what the row shows).
struct ListRowKey {
    Id id;
    uint64_t version = 0;
};

// What the list remembers about a row it measured.
struct ListRowHeight {
    uint64_t version = 0;
    float width = 0;   // the row width it was measured at
    float height = 0;  // without the spacing between rows
};

// The heights of one list, by row id, kept in the toolkit's temporary memory (never saved).
using ListHeights = std::unordered_map<Id, ListRowHeight>;

struct ListRows {
    size_t count = 0;
    std::function<ListRowKey(size_t index)> key;
    // A guess at the height of a row never measured at this width.
    std::function<float(size_t index, float width)> estimate;
    // Builds the row into a top-down Ui as wide as the list. The same call measures rows
    // outside the view, in a Ui that paints nothing and takes no input (is_visible() false).
    std::function<void(Ui& row, size_t index)> build;
};

struct VirtualListOutput {
    Id id;             // the scroll area's
    Rect inner_rect;   // the visible part on screen
    float offset = 0;  // vertical scroll offset after this frame
    float content_height = 0;
    float view_height = 0;
    // Rows built in place this frame: [first_built, end_built).
    size_t first_built = 0;
    size_t end_built = 0;
    size_t measured = 0;   // rows measured outside the view this frame
    size_t estimated = 0;  // rows still counted with an estimate
    bool stuck_to_bottom = false;
    bool scrolling = false;  // a scroll-to animation is under way
};

class VirtualList {
public:
    explicit VirtualList(Id id_salt) : salt_(id_salt) {}

    // Where the heights are kept, when not under the list's own id (one cache per chat, say).
    VirtualList& heights_id(Id id) & { heights_salt_ = id; return *this; }
    VirtualList&& heights_id(Id id) && { heights_salt_ = id; return std::move(*this); }
    VirtualList& max_height(float h) & { max_height_ = h; return *this; }
    VirtualList&& max_height(float h) && { max_height_ = h; return std::move(*this); }
    // Space between rows (the style's vertical item spacing by default).
    VirtualList& row_spacing(float s) & { spacing_ = s; return *this; }
    VirtualList&& row_spacing(float s) && { spacing_ = s; return std::move(*this); }
    // Space above the first row and below the last.
    VirtualList& margins(float top, float bottom) & { top_ = top; bottom_ = bottom; return *this; }
    VirtualList&& margins(float top, float bottom) && { top_ = top; bottom_ = bottom; return std::move(*this); }
    // Points above and below the view whose rows are built too.
    VirtualList& overscan(float points) & { overscan_ = points; return *this; }
    VirtualList&& overscan(float points) && { overscan_ = points; return std::move(*this); }
    // Seconds a frame may spend measuring rows outside the view; 0 measures none.
    VirtualList& measure_budget(double seconds) & { budget_ = seconds; return *this; }
    VirtualList&& measure_budget(double seconds) && { budget_ = seconds; return std::move(*this); }
    VirtualList& stick_to_bottom(bool s) & { stick_ = s; return *this; }
    VirtualList&& stick_to_bottom(bool s) && { stick_ = s; return std::move(*this); }
    // Starts scrolling so that the row's edge (Min: top, Max: bottom, Center) meets the
    // same edge of the view; without animation it is there this frame. The first row's
    // top and the last row's bottom take the list's margins with them.
    VirtualList& scroll_to_row(size_t index, Align align = Align::Min, bool animate = true) & {
        scroll_to_ = ScrollRequest{index, align, animate};
        return *this;
    }
    VirtualList&& scroll_to_row(size_t index, Align align = Align::Min, bool animate = true) && {
        scroll_to_row(index, align, animate);
        return std::move(*this);
    }
    // Sets the offset for this frame (0: the top), ending any animation.
    VirtualList& scroll_offset(float offset) & { set_offset_ = offset; return *this; }
    VirtualList&& scroll_offset(float offset) && { set_offset_ = offset; return std::move(*this); }

    VirtualListOutput show(Ui& ui, const ListRows& rows) const;

    // A scroll-to animation takes distance / this speed, kept between the two durations.
    static constexpr float kScrollPointsPerSecond = 1000;
    static constexpr float kScrollMinSeconds = 0.1f;
    static constexpr float kScrollMaxSeconds = 0.3f;

private:
    struct ScrollRequest {
        size_t index = 0;
        Align align = Align::Min;
        bool animate = true;
    };

    Id salt_;
    std::optional<Id> heights_salt_;
    float max_height_ = std::numeric_limits<float>::infinity();
    std::optional<float> spacing_;
    float top_ = 0;
    float bottom_ = 0;
    float overscan_ = 50;
    double budget_ = 0.001;  // leaves a frame that scrolls through unmeasured rows within 2 ms
    bool stick_ = false;
    std::optional<ScrollRequest> scroll_to_;
    std::optional<float> set_offset_;
};

}  // namespace gui
