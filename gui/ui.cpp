/*
 * Hands out screen rectangles to widgets and child regions and turns them into interaction
 * responses. A request for space goes to the grid when one is set and otherwise to the placer, and
 * the cursor then moves past the result. The rect goes on to the context together with an id, the
 * layer, the visible part and the enabled flag. Child regions start as copies of their parent, and
 * their used space reaches the parent only when it is allocated there after the child's body has
 * run.
 */
#include "gui/ui.hpp"

#include "gui/grid.hpp"
#include "gui/widgets.hpp"

namespace gui {

Ui::Ui(Context ctx, LayerId layer, Id id, Rect max_rect, Rect clip_rect, Layout layout)
    : ctx_(ctx), id_(id), painter_(ctx, layer, clip_rect), style_(std::make_shared<const Style>(ctx.style())),
      placer_(layout, max_rect) {}

// Copies on every call, so Uis sharing the old style keep it unchanged. A later call replaces the
// style again, so don't keep the returned reference across calls.
Style& Ui::style_mut() {
    auto copy = std::make_shared<Style>(*style_);
    Style& ref = *copy;
    style_ = std::move(copy);
    return ref;
}

// Asks for a zero-sized frame and does not move the cursor. The grid is not consulted.
Pos2 Ui::next_widget_position() const {
    Rect frame = placer_.next_frame({0, 0}, spacing().item_spacing);
    return frame.min;
}

void Ui::set_enabled(bool enabled) {
    // Disabling is one-way here, and a second call must not multiply the opacity again or
    // overwrite the saved value that add_enabled restores.
    if (enabled || !enabled_) return;
    enabled_ = false;
    opacity_before_disable_ = painter_.opacity();
    painter_.multiply_opacity(visuals().disabled_alpha);
}

// Auto ids depend on call order: one more widget earlier in the same Ui shifts the ids of those
// after it.
Id Ui::take_auto_id() {
    Id id = next_auto_id();
    ++auto_counter_;
    return id;
}

// Reserves nothing by itself; the caller must advance the cursor afterwards, as finish_child does.
// In a grid `aligned` has no effect.
Rect Ui::next_slot(Vec2 desired, bool aligned) {
    if (grid_) return grid_->next_cell(desired);
    Rect frame = placer_.next_frame(desired, spacing().item_spacing);
    return aligned ? placer_.justify_and_align(frame, desired) : frame;
}

void Ui::end_row() {
    if (grid_) grid_->end_row(placer_);
}

Rect Ui::allocate_space(Vec2 desired) {
    Vec2 spacing = this->spacing().item_spacing;
    if (grid_) {
        Rect cell = grid_->next_cell(desired);
        Rect rect = Align2{Align::Min, Align::Center}.align_size_within_rect(desired, cell);
        grid_->advance(rect, placer_);
        return rect;
    }
    Rect frame = placer_.next_frame(desired, spacing);
    Rect rect = placer_.justify_and_align(frame, desired);
    // The placer gets both rects because the widget may fill only part of its frame, or be
    // justified beyond the desired size.
    placer_.advance_after_rects(frame, rect, spacing);
    return rect;
}

std::pair<Rect, Response> Ui::allocate_exact_size(Vec2 size, Sense sense) {
    Rect slot = allocate_space(size);
    // A justified slot can be larger than `size`, so the exact size is aligned again inside it: 20
    // points centred in a slot 100 wide take 40 to 60.
    Rect rect = Align2{layout().horizontal_align(), Align::Center}.align_size_within_rect(size, slot);
    if (layout().is_horizontal()) rect = Align2{Align::Min, layout().cross_align}.align_size_within_rect(size, slot);
    return {rect, interact(rect, take_auto_id(), sense)};
}

std::pair<Rect, Response> Ui::allocate_at_least(Vec2 size, Sense sense) {
    Rect rect = allocate_space(size);
    return {rect, interact(rect, take_auto_id(), sense)};
}

Response Ui::allocate_rect(Rect rect, Sense sense) {
    advance_cursor_after_rect(rect);
    return interact(rect, take_auto_id(), sense);
}

std::pair<Response, Painter> Ui::allocate_painter(Vec2 size, Sense sense) {
    auto [rect, response] = allocate_exact_size(size, sense);
    return {response, painter_.with_clip_rect(rect)};
}

void Ui::advance_cursor_after_rect(Rect rect) {
    if (grid_) {
        grid_->advance(rect, placer_);
        return;
    }
    placer_.advance_after_rects(rect, rect, spacing().item_spacing);
}

Response Ui::interact(Rect rect, Id id, Sense sense) {
    // An invisible Ui passes an empty visible part, while the full rect is still reported.
    Rect visible = is_visible() ? intersect(rect, clip_rect()) : Rect::nothing();
    return ctx_.interact({id, layer_id(), rect, visible, sense, enabled_});
}

Response Ui::interact_with_role(Rect rect, Id id, Sense sense, WidgetRole role, std::string text,
                                std::optional<bool> selected) {
    Response r = interact(rect, id, sense);
    if (ctx_.recording_widgets() && is_rect_visible(rect))
        ctx_.record_widget({id, layer_id(), role, std::move(text), rect, enabled_, selected, {}});
    return r;
}

bool Ui::rect_contains_pointer(Rect rect) const {
    return ctx_.rect_contains_pointer(layer_id(), intersect(rect, clip_rect()));
}

void Ui::scroll_to_rect(Rect rect, std::optional<Align> align) {
    ctx_.set_scroll_target(0, {rect, align, true});
    ctx_.set_scroll_target(1, {rect, align, true});
}

void Ui::scroll_to_cursor(std::optional<Align> align) {
    Rect c = cursor();
    Pos2 p = next_widget_position();
    // A zero-sized target at the top of the cursor; only axis 1, the vertical one, is asked to
    // scroll.
    Rect target{{p.x, c.min.y}, {p.x, c.min.y}};
    ctx_.set_scroll_target(1, {target, align, true});
}

Ui Ui::child_ui(Rect max_rect, Layout layout) { return child_ui_raw(max_rect, layout, take_auto_id()); }
Ui Ui::child_ui_with_id(Rect max_rect, Layout layout, Id id_salt) {
    // A salted id leaves the auto counter alone, so later siblings keep their ids. The same salt
    // used twice in one parent gives the same id.
    return child_ui_raw(max_rect, layout, id_.with(id_salt));
}

Ui Ui::child_ui_raw(Rect max_rect, Layout layout, Id id) {
    Ui child = *this;
    child.id_ = id;
    child.auto_counter_ = 0;
    child.placer_ = Placer(layout, max_rect);
    // The copy shares the parent's grid state; without this reset, widgets in the child would take
    // cells from the parent's grid.
    child.grid_.reset();
    return child;
}

Rect Ui::child_used_rect(const Ui& child, float indent) const {
    Rect used = child.min_rect();
    // The indented child started further right, so its used rect is widened back to the parent's
    // left edge.
    if (indent > 0) used.min.x -= indent;
    return used;
}

Response Ui::finish_child(const Ui& child, Rect used, bool exact, Rect given) {
    // With `exact`, the given rect is the least that is reserved: a child given 20 points of
    // height that used 35 from the same top reserves 35.
    Rect r = exact ? union_rect(given, used) : used;
    advance_cursor_after_rect(r);
    return interact(r, child.id_, Sense::none());
}

Rect Ui::allocate_child_result(const Ui& child, bool exact_rect, const Rect& given) {
    Rect r = exact_rect ? union_rect(given, child.min_rect()) : child.min_rect();
    advance_cursor_after_rect(r);
    return r;
}

void Ui::columns(size_t count, const std::function<void(std::vector<Ui>&)>& f) {
    // Besides dividing by zero, a zero count would wrap around in the unsigned `count - 1` below.
    if (count == 0) return;
    Rect avail = available_rect_before_wrap();
    float gap = spacing().item_spacing.x;
    // Gaps lie only between columns: 320 points with a gap of 10 and three columns give (320 - 20)
    // / 3 = 100 each, starting at 0, 110 and 220.
    float w = (avail.width() - gap * static_cast<float>(count - 1)) / static_cast<float>(count);
    std::vector<Ui> cols;
    cols.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        float x = avail.min.x + static_cast<float>(i) * (w + gap);
        Rect r{{x, avail.min.y}, {x + w, avail.max.y}};
        Ui c = child_ui_raw(r, Layout::top_down(Align::Min), id_.with(std::pair<std::string_view, size_t>("column", i)));
        // Clipping is narrowed only sideways, so a column may still grow downwards past the
        // available height.
        c.set_clip_rect(intersect(clip_rect(), Rect{{x, clip_rect().min.y}, {x + w, clip_rect().max.y}}));
        c.set_min_width(w);
        cols.push_back(std::move(c));
    }
    // The used rects are read from this vector afterwards, so the callback should lay out in these
    // Uis themselves, not in copies.
    f(cols);
    Rect used = Rect::nothing();
    for (const Ui& c : cols) used = union_rect(used, c.min_rect());
    // The whole available width counts as used even when the columns hold little; wider content
    // extends it to the right.
    used.min.x = avail.min.x;
    used.max.x = std::max(used.max.x, avail.max.x);
    advance_cursor_after_rect(used);
}

Response Ui::label(const WidgetText& text) { return add(Label(text)); }
Response Ui::heading(std::string text) { return add(Label(RichText(std::move(text)).heading())); }
Response Ui::monospace(std::string text) { return add(Label(RichText(std::move(text)).monospace())); }
Response Ui::small(std::string text) { return add(Label(RichText(std::move(text)).small())); }
Response Ui::strong(std::string text) { return add(Label(RichText(std::move(text)).strong())); }
Response Ui::weak(std::string text) { return add(Label(RichText(std::move(text)).weak())); }
Response Ui::colored_label(Color color, std::string text) {
    return add(Label(RichText(std::move(text)).color(color)));
}
Response Ui::button(const WidgetText& text) { return add(Button(text)); }
Response Ui::small_button(const WidgetText& text) { return add(Button(text).small()); }
Response Ui::selectable_label(bool selected, const WidgetText& text) { return add(SelectableLabel(selected, text)); }
Response Ui::checkbox(bool& checked, const WidgetText& text) { return add(Checkbox(checked, text)); }
Response Ui::spinner() { return add(Spinner()); }
Response Ui::separator() { return add(Separator()); }
Response Ui::image(kestrine::TextureId texture, Vec2 size) { return add(Image(texture, size)); }
Response Ui::label_elided(std::string text) { return add(Label(RichText(std::move(text))).truncate()); }

}  // namespace gui
