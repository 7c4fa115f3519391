#include "gui/virtual_list.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "gui/scroll_area.hpp"

// [SECTION] POSITIONS
// [SECTION] OFFSET
// [SECTION] THE LIST

namespace gui {

namespace {

struct ScrollAnimation {
    Id row;
    Align align = Align::Min;
    double start = 0;
    float duration = -1;  // set on the first frame, from the distance
    float progress = 0;
};

// What the list keeps between frames, with scratch space reused every frame.
struct ListState {
    bool seen = false;
    bool stuck = false;
    std::optional<Id> anchor;  // the row at the top of the view
    double anchor_delta = 0;   // the view's top below that row's top
    std::optional<ScrollAnimation> animation;

    float width = -1;  // the row width the scratch below was made for
    std::vector<ListRowKey> keys;
    std::vector<float> heights;
    // Places in whole physical pixels (integers in a double): far down a chat of thousands
    // of rows, a sum of floats drifts by fractions of a pixel as rows above are measured,
    // and rows on screen jump.
    std::vector<double> tops;
    std::vector<uint8_t> valid;
};

// Eases out: fast at first, gentle on landing.
float ease(float t) { return 1.0f - (1.0f - t) * (1.0f - t) * (1.0f - t); }

// [SECTION] POSITIONS

class Positions {
public:
    Positions(ListState& state, const ListRows& rows, ListHeights& heights, float width, float spacing, float top,
              float bottom, float pixels_per_point)
        : s_(state), rows_(rows), cache_(heights), width_(width), spacing_(spacing), top_(top), bottom_(bottom),
          ppp_(pixels_per_point > 0 ? pixels_per_point : 1.0f) {}

    // Heights on the pixel grid, so every row's place is: a row measured or guessed above
    // the view moves the rows below it by whole pixels, which the offset takes back exactly.
    float on_grid(float h) const { return std::round(h * ppp_) / ppp_; }
    double pixels(float points) const { return std::round(static_cast<double>(points) * ppp_); }

    // Asks every row for its key once, looks its height up and stacks the rows. A row that
    // has the same key at the same index as in the last frame keeps what it had, without a
    // look-up in the cache (which, for long lists, is most of the frame's cost).
    void load() {
        const size_t n = rows_.count;
        const bool same_width = s_.width == width_;
        const size_t kept = same_width ? std::min(n, s_.keys.size()) : 0;
        s_.keys.resize(n);
        s_.heights.resize(n);
        s_.valid.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const ListRowKey key = rows_.key(i);
            if (i < kept && s_.valid[i] && s_.keys[i].id == key.id && s_.keys[i].version == key.version) continue;
            s_.keys[i] = key;
            look_up(i);
        }
        s_.width = width_;
        stack();
    }

    void look_up(size_t i) {
        const ListRowKey& key = s_.keys[i];
        auto it = cache_.find(key.id);
        bool same_width = it != cache_.end() && std::fabs(it->second.width - width_) < 1.0f;
        s_.valid[i] = same_width && it->second.version == key.version;
        // A row whose content changed keeps its old height until measured: closer than a guess.
        s_.heights[i] = same_width ? it->second.height : rows_.estimate ? on_grid(std::max(0.0f, rows_.estimate(i, width_))) : 0.0f;
    }

    void stack() {
        const size_t n = s_.keys.size();
        s_.tops.resize(n);
        double y = pixels(top_);
        const double spacing = pixels(spacing_);
        for (size_t i = 0; i < n; ++i) {
            s_.tops[i] = y;
            y += pixels(s_.heights[i]) + (i + 1 < n ? spacing : 0.0);
        }
        height_ = (y + pixels(bottom_)) / ppp_;
    }

    void remember(size_t i, float height) {
        height = on_grid(height);
        cache_[s_.keys[i].id] = ListRowHeight{s_.keys[i].version, width_, height};
        s_.heights[i] = height;
        s_.valid[i] = 1;
    }

    size_t count() const { return s_.keys.size(); }
    double top(size_t i) const { return s_.tops[i] / ppp_; }
    double bottom(size_t i) const { return (s_.tops[i] + pixels(s_.heights[i])) / ppp_; }
    double top_pixels(size_t i) const { return s_.tops[i]; }
    double scale() const { return ppp_; }
    double content_height() const { return height_; }
    bool valid(size_t i) const { return s_.valid[i] != 0; }
    std::optional<size_t> index_of(Id id) const {
        for (size_t i = 0; i < s_.keys.size(); ++i)
            if (s_.keys[i].id == id) return i;
        return std::nullopt;
    }
    // The first row whose bottom lies below y (the row at y, or the next one after a gap).
    size_t row_at(double y) const {
        auto it = std::partition_point(s_.tops.begin(), s_.tops.end(), [&](const double& t) {
            size_t i = static_cast<size_t>(&t - s_.tops.data());
            return (t + pixels(s_.heights[i])) / ppp_ <= y;
        });
        return std::min(static_cast<size_t>(it - s_.tops.begin()), count() == 0 ? 0 : count() - 1);
    }
    size_t estimated() const { return static_cast<size_t>(std::count(s_.valid.begin(), s_.valid.end(), 0)); }

private:
    ListState& s_;
    const ListRows& rows_;
    ListHeights& cache_;
    float width_;
    float spacing_;
    float top_;
    float bottom_;
    float ppp_;
    double height_ = 0;
};

// [SECTION] OFFSET

// The first and the last row bring the list's margin along: scrolled to its end, a
// list shows the space below its last row.
double aligned_offset(const Positions& p, size_t row, Align align, float view) {
    switch (align) {
        case Align::Min: return row == 0 ? 0.0 : p.top(row);
        case Align::Center: return (p.top(row) + p.bottom(row)) / 2 - view / 2;
        case Align::Max: return (row + 1 == p.count() ? p.content_height() : p.bottom(row)) - view;
    }
    return p.top(row);
}

}  // namespace

// [SECTION] THE LIST

VirtualListOutput VirtualList::show(Ui& ui, const ListRows& rows) const {
    Context ctx = ui.ctx();
    const double started = ctx.work_clock();
    const double time = ui.input().time;
    ScrollArea area = ScrollArea::vertical().id_salt(salt_).max_height(max_height_).auto_shrink(false, false);
    const Id area_id = area.id_in(ui);
    const Vec2 view = area.view_size(ui);
    const float width = view.x;
    const float spacing = spacing_.value_or(ui.spacing().item_spacing.y);

    ListState& state = ui.data().get_temp_mut_or<ListState>(area_id.with("virtual_list"), ListState{});
    ListHeights& heights = ui.data().get_temp_mut_or<ListHeights>(
        heights_salt_ ? ui.make_persistent_id(*heights_salt_) : area_id.with("heights"), ListHeights{});
    if (!state.seen) {
        state.seen = true;
        state.stuck = stick_;
    }
    const float stored_offset = ui.data().get_temp<ScrollState>(area_id).value_or(ScrollState{}).offset.y;

    Positions pos(state, rows, heights, width, spacing, top_, bottom_, ctx.pixels_per_point());
    pos.load();
    const size_t n = pos.count();

    // Rows are measured outside the view in a Ui that neither paints nor reacts, under ids of
    // their own, so nothing a row does (a click, a scroll request) happens twice.
    const float x0 = ui.available_rect_before_wrap().min.x;
    size_t measured = 0;
    auto measure = [&](size_t i) {
        auto kept_target = ctx.take_scroll_target(1);
        Ui m = ui.child_ui_with_id(Rect{{x0, 0}, {x0 + width, std::numeric_limits<float>::infinity()}},
                                   Layout::top_down(Align::Min), state.keys[i].id.with("measure"));
        m.set_invisible();
        m.disable();
        rows.build(m, i);
        pos.remember(i, std::max(0.0f, m.min_rect().max.y - m.max_rect().min.y));
        ++measured;
        ctx.take_scroll_target(1);
        if (kept_target) ctx.set_scroll_target(1, *kept_target);
    };

    // A new scroll request ends following the end; it is followed again once the view is there.
    if (set_offset_) {
        state.animation.reset();
        state.anchor.reset();
        state.stuck = false;
    }
    if (scroll_to_ && scroll_to_->index < n) {
        state.stuck = false;
        state.animation = ScrollAnimation{state.keys[scroll_to_->index].id, scroll_to_->align, time,
                                          scroll_to_->animate ? -1.0f : 0.0f, 0};
    }

    // The offset for this frame, from what the list knows now.
    double offset = 0;
    std::optional<size_t> target_row;
    std::optional<size_t> anchor_row;
    auto decide = [&]() {
        const double max_offset = std::max(0.0, pos.content_height() - view.y);
        double current = stored_offset;
        anchor_row.reset();
        if (state.anchor) anchor_row = pos.index_of(*state.anchor);
        if (anchor_row) current = pos.top(*anchor_row) + state.anchor_delta;
        target_row.reset();
        if (state.animation) target_row = pos.index_of(state.animation->row);
        if (set_offset_) {
            offset = *set_offset_;
        } else if (target_row) {
            ScrollAnimation& anim = *state.animation;
            const double target = std::clamp(aligned_offset(pos, *target_row, anim.align, view.y), 0.0, max_offset);
            if (anim.duration < 0)
                anim.duration = std::clamp(static_cast<float>(std::fabs(target - current)) / kScrollPointsPerSecond,
                                           kScrollMinSeconds, kScrollMaxSeconds);
            const float p = anim.duration <= 0 ? 1.0f
                                               : static_cast<float>(std::clamp((time - anim.start) / anim.duration, 0.0, 1.0));
            // The share of the remaining way this frame covers, so a target that moves while
            // estimates are replaced is still met on time.
            const float done = ease(anim.progress);
            const float k = p >= 1 || done >= 1 ? 1.0f : (ease(p) - done) / (1.0f - done);
            offset = current + (target - current) * k;
        } else if (stick_ && state.stuck) {
            offset = max_offset;
        } else {
            offset = current;
        }
        offset = std::clamp(offset, 0.0, max_offset);
    };
    auto band = [&]() {
        const double top = offset - overscan_;
        const double bottom = offset + view.y + overscan_;
        size_t first = n == 0 ? 0 : pos.row_at(top);
        size_t end = first;
        while (end < n && pos.top(end) < bottom) ++end;
        return std::pair<size_t, size_t>{first, end};
    };

    // Rows above the one the view holds to must have their heights before they are placed,
    // or placing them would move it.
    decide();
    auto [first, end] = band();
    for (int round = 0; round < 3 && n > 0; ++round) {
        size_t hold = pos.row_at(offset);
        if (stick_ && state.stuck && !state.animation) hold = n - 1;
        else if (anchor_row && !target_row && !set_offset_) hold = *anchor_row;
        hold = std::min(hold, end);
        bool any = false;
        for (size_t i = first; i < hold; ++i) {
            if (!pos.valid(i)) {
                measure(i);
                any = true;
            }
        }
        if (!any) break;
        pos.stack();
        decide();
        std::tie(first, end) = band();
    }

    // The rows in view, built in place one under the other.
    std::vector<double> built_tops;
    double shift = 0;  // how far the rows after the built ones moved
    const double predicted_end = end < n ? pos.top(end) : (n > 0 ? pos.bottom(n - 1) : top_);
    // Rows are placed from the view's top on screen (where the scroll area begins), a small
    // number; the content's top is hundreds of thousands of points above it.
    const float view_top = ui.available_rect_before_wrap().min.y;
    auto out = area.vertical_scroll_offset(static_cast<float>(offset)).show_viewport(ui, [&](Ui& content, Rect viewport) {
        const Rect frame = content.max_rect();
        const float y0 = frame.min.y;
        // Where the area draws the content from, in whole pixels as the area rounds it.
        const double ppp = pos.scale();
        const double drawn = std::round(static_cast<double>(static_cast<float>(offset)) * ppp);
        (void)viewport;
        const float right = frame.min.x + width;
        const float inf = std::numeric_limits<float>::infinity();
        double y = first < n ? pos.top_pixels(first) : pos.pixels(top_);
        built_tops.reserve(end - first);
        for (size_t i = first; i < end; ++i) {
            built_tops.push_back(y / ppp);
            const float screen_y = view_top + static_cast<float>((y - drawn) / ppp);
            Ui row = content.child_ui_with_id(Rect{{frame.min.x, screen_y}, {right, inf}}, Layout::top_down(Align::Min),
                                              state.keys[i].id);
            rows.build(row, i);
            pos.remember(i, std::max(0.0f, row.min_rect().max.y - screen_y));
            y += pos.pixels(state.heights[i]);
            if (i + 1 == end && end == n) break;
            y += pos.pixels(spacing);
        }
        if (end > first) shift = y / ppp - predicted_end;
        const double total = pos.content_height() + shift;
        content.expand_to_include_rect(Rect{{frame.min.x, y0}, {right, view_top + static_cast<float>(total - drawn / ppp)}});
    });

    // After the frame: where the view is now, in this frame's places.
    const float final_offset = out.state.offset.y;
    const float content_height = out.content_size.y;
    const float max_offset = std::max(0.0f, content_height - out.state.inner_size.y);
    const bool user_scrolled = std::fabs(final_offset - std::clamp(static_cast<float>(offset), 0.0f, max_offset)) > 0.01f;
    if (user_scrolled) state.animation.reset();
    if (state.animation && (!target_row || state.animation->duration <= 0 ||
                            time - state.animation->start >= state.animation->duration)) {
        state.animation.reset();
    } else if (state.animation) {
        state.animation->progress = static_cast<float>(
            std::clamp((time - state.animation->start) / state.animation->duration, 0.0, 1.0));
    }
    const bool at_end = final_offset >= max_offset - 1.0f;
    state.stuck = stick_ && !state.animation && (at_end || (state.stuck && !user_scrolled && !set_offset_));

    auto placed_top = [&](size_t i) -> double {
        if (i < first) return pos.top(i);
        if (i < end) return built_tops[i - first];
        return pos.top(i) + shift;
    };
    state.anchor.reset();
    if (n > 0) {
        size_t lo = 0, hi = n;  // the first row whose bottom is below the view's top
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (placed_top(mid) + state.heights[mid] <= final_offset) lo = mid + 1;
            else hi = mid;
        }
        size_t a = std::min(lo, n - 1);
        // Hold on to a row whose height is known: the place of one counted with an estimate
        // means nothing on screen.
        for (size_t i = a; i < n && placed_top(i) < final_offset + out.state.inner_size.y; ++i) {
            if (pos.valid(i)) {
                a = i;
                break;
            }
        }
        state.anchor = state.keys[a].id;
        state.anchor_delta = final_offset - placed_top(a);
    }

    // Rows never measured, a few per frame, nearest to the view first. Their heights count
    // from the next frame on, when the anchor keeps the view where it is. At least one row
    // a frame: a frame whose rows in view took the whole budget still makes progress.
    if (budget_ > 0) {
        size_t above = first;
        size_t below = end;
        bool up = false;
        bool in_time = true;
        while (in_time && (above > 0 || below < n)) {
            up = !up;
            size_t i = (up && above > 0) || below >= n ? --above : below++;
            if (pos.valid(i)) continue;
            measure(i);
            in_time = ctx.work_clock() - started < budget_;
        }
    }

    VirtualListOutput result;
    result.id = out.id;
    result.inner_rect = out.inner_rect;
    result.offset = final_offset;
    result.content_height = content_height;
    result.view_height = out.state.inner_size.y;
    result.first_built = first;
    result.end_built = end;
    result.measured = measured;
    result.estimated = pos.estimated();
    result.stuck_to_bottom = state.stuck;
    result.scrolling = state.animation.has_value();

    if (state.animation || (result.estimated > 0 && budget_ > 0))
        ctx.request_repaint();
    // Following a growing last row: at the pace of what makes it grow (a streamed
    // reply), so that the scroll joins the next batch of text in one frame.
    else if (state.stuck && final_offset < max_offset - 0.5f)
        ctx.request_repaint_soon();
    return result;
}

}  // namespace gui
