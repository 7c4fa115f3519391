#pragma once
// A region of the screen with a layout: widgets allocate space from it one after
// another and get a Response back.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui/context.hpp"
#include "gui/layout.hpp"
#include "gui/painter.hpp"
#include "gui/response.hpp"
#include "gui/style.hpp"

namespace gui {

class RichText;
class WidgetText;
struct GridState;

class Ui {
public:
    // A root region (panels and areas make these).
    Ui(Context ctx, LayerId layer, Id id, Rect max_rect, Rect clip_rect, Layout layout = Layout::top_down());

    // Context, identity, painting.
    Context& ctx() { return ctx_; }
    const Context& ctx() const { return ctx_; }
    Id id() const { return id_; }
    LayerId layer_id() const { return painter_.layer_id(); }
    Painter& painter() { return painter_; }
    const Painter& painter() const { return painter_; }
    const InputState& input() const { return ctx_.input(); }
    InputState& input_mut() { return ctx_.input_mut(); }
    IdData& data() { return ctx_.data(); }

    // Style, shared until changed in this scope.
    const Style& style() const { return *style_; }
    Style& style_mut();
    void set_style(Style style) { style_ = std::make_shared<const Style>(std::move(style)); }
    const Spacing& spacing() const { return style_->spacing; }
    Spacing& spacing_mut() { return style_mut().spacing; }
    const Visuals& visuals() const { return style_->visuals; }
    Visuals& visuals_mut() { return style_mut().visuals; }
    // Text colour of this scope (the override when set).
    Color text_color() const { return visuals().text_color(); }

    // Layout queries and limits.
    const Layout& layout() const { return placer_.layout(); }
    Rect max_rect() const { return placer_.max_rect(); }
    Rect min_rect() const { return placer_.min_rect(); }
    Vec2 min_size() const { return min_rect().size(); }
    Rect available_rect_before_wrap() const { return placer_.available_rect_before_wrap(); }
    Vec2 available_size() const { return available_rect_before_wrap().size(); }
    float available_width() const { return available_size().x; }
    float available_height() const { return available_size().y; }
    // The cursor: where the next widget goes.
    Rect cursor() const { return placer_.cursor(); }
    Pos2 next_widget_position() const;
    void set_min_width(float w) { placer_.set_min_width(w); }
    void set_min_height(float h) { placer_.set_min_height(h); }
    void set_max_width(float w) { placer_.set_max_width(w); }
    void set_max_height(float h) { placer_.set_max_height(h); }
    void set_width(float w) {
        set_min_width(w);
        set_max_width(w);
    }
    void set_height(float h) {
        set_min_height(h);
        set_max_height(h);
    }
    void set_min_size(Vec2 s) {
        set_min_width(s.x);
        set_min_height(s.y);
    }
    void expand_to_include_rect(Rect r) { placer_.expand_to_include(r); }

    // Clipping and visibility.
    Rect clip_rect() const { return painter_.clip_rect(); }
    void set_clip_rect(Rect r) { painter_.set_clip_rect(r); }
    bool is_rect_visible(Rect r) const { return is_visible() && r.intersects(clip_rect()); }
    bool is_visible() const { return painter_.is_visible(); }
    void set_invisible() { painter_.set_invisible(); }

    // Enabled scopes: once disabled, children stay disabled.
    bool is_enabled() const { return enabled_; }
    void set_enabled(bool enabled);
    void disable() { set_enabled(false); }

    // Ids.
    template <typename T>
    Id make_persistent_id(const T& source) const {
        return id_.with(source);
    }
    Id next_auto_id() const { return id_.with(std::pair<std::string_view, uint64_t>("auto", auto_counter_)); }
    Id take_auto_id();

    // Space.
    void add_space(float amount) { placer_.add_space(amount); }
    // Space for a widget of at least this size; returns its slot.
    Rect allocate_space(Vec2 desired);
    std::pair<Rect, Response> allocate_exact_size(Vec2 size, Sense sense);
    std::pair<Rect, Response> allocate_at_least(Vec2 size, Sense sense);
    Response allocate_response(Vec2 size, Sense sense) { return allocate_at_least(size, sense).second; }
    // Takes a given rect (anywhere) as used, with interaction.
    Response allocate_rect(Rect rect, Sense sense);
    std::pair<Response, Painter> allocate_painter(Vec2 size, Sense sense);
    // Marks a rect as used by this Ui without interaction (after drawing a child into it).
    void advance_cursor_after_rect(Rect rect);

    // Interaction on an arbitrary rect (clipped to what is visible).
    Response interact(Rect rect, Id id, Sense sense);
    Response interact_with_role(Rect rect, Id id, Sense sense, WidgetRole role, std::string text = {},
                                std::optional<bool> selected = std::nullopt);
    // Whether the pointer is over the visible part of the rect on this Ui's layer.
    bool rect_contains_pointer(Rect rect) const;
    bool ui_contains_pointer() const { return rect_contains_pointer(min_rect()); }

    // Scrolling the enclosing scroll area.
    void scroll_to_rect(Rect rect, std::optional<Align> align = std::nullopt);
    void scroll_to_cursor(std::optional<Align> align = std::nullopt);

    // Widgets (see widgets.hpp for their options).
    template <typename W>
    Response add(W&& widget) {
        return std::forward<W>(widget).ui(*this);
    }
    template <typename W>
    Response add_enabled(bool enabled, W&& widget) {
        if (enabled || !enabled_) return add(std::forward<W>(widget));
        bool before = enabled_;
        set_enabled(false);
        Response r = add(std::forward<W>(widget));
        enabled_ = before;
        painter_.set_opacity(before ? opacity_before_disable_ : painter_.opacity());
        return r;
    }
    template <typename W>
    Response put(Rect rect, W&& widget) {
        Ui child = child_ui(rect, Layout::centered_and_justified(Direction::TopDown));
        Response r = child.add(std::forward<W>(widget));
        advance_cursor_after_rect(rect);
        return r;
    }
    Response label(const WidgetText& text);
    Response heading(std::string text);
    Response monospace(std::string text);
    Response small(std::string text);
    Response strong(std::string text);
    Response weak(std::string text);
    Response colored_label(Color color, std::string text);
    Response button(const WidgetText& text);
    Response small_button(const WidgetText& text);
    Response selectable_label(bool selected, const WidgetText& text);
    Response checkbox(bool& checked, const WidgetText& text);
    Response spinner();
    Response separator();
    Response image(kestrine::TextureId texture, Vec2 size);
    // A tooltip from a label whose text is cut with an ellipsis when too long.
    Response label_elided(std::string text);

    // Child regions.
    Ui child_ui(Rect max_rect, Layout layout);
    Ui child_ui_with_id(Rect max_rect, Layout layout, Id id_salt);

    template <typename F>
    auto scope(F&& f) {
        return with_layout(layout(), std::forward<F>(f));
    }
    template <typename T, typename F>
    auto push_id(const T& salt, F&& f) {
        return with_child(available_rect_before_wrap(), layout(), id_.with(salt), std::forward<F>(f), false);
    }
    template <typename F>
    auto with_layout(Layout l, F&& f) {
        return with_child(available_rect_before_wrap(), l, take_auto_id(), std::forward<F>(f), false);
    }
    template <typename F>
    auto horizontal(F&& f) {
        Vec2 size{available_width(), spacing().interact_size.y};
        Layout l = layout().prefer_right_to_left() ? Layout::right_to_left(Align::Center)
                                                    : Layout::left_to_right(Align::Center);
        return allocate_ui_with_layout(size, l, std::forward<F>(f));
    }
    template <typename F>
    auto horizontal_top(F&& f) {
        Vec2 size{available_width(), spacing().interact_size.y};
        Layout l = layout().prefer_right_to_left() ? Layout::right_to_left(Align::Min)
                                                    : Layout::left_to_right(Align::Min);
        return allocate_ui_with_layout(size, l, std::forward<F>(f));
    }
    template <typename F>
    auto horizontal_wrapped(F&& f) {
        Vec2 size{available_width(), spacing().interact_size.y};
        Layout l = (layout().prefer_right_to_left() ? Layout::right_to_left(Align::Center)
                                                     : Layout::left_to_right(Align::Center))
                       .with_main_wrap(true);
        return allocate_ui_with_layout(size, l, std::forward<F>(f));
    }
    template <typename F>
    auto vertical(F&& f) {
        return with_child(available_rect_before_wrap(), Layout::top_down(Align::Min), take_auto_id(),
                          std::forward<F>(f), false);
    }
    template <typename F>
    auto vertical_centered(F&& f) {
        return with_child(available_rect_before_wrap(), Layout::top_down(Align::Center), take_auto_id(),
                          std::forward<F>(f), false);
    }
    template <typename F>
    auto vertical_centered_justified(F&& f) {
        return with_child(available_rect_before_wrap(), Layout::top_down_justified(Align::Center),
                          take_auto_id(), std::forward<F>(f), false);
    }
    template <typename F>
    auto centered_and_justified(F&& f) {
        return with_child(available_rect_before_wrap(), Layout::centered_and_justified(Direction::TopDown),
                          take_auto_id(), std::forward<F>(f), false);
    }
    // A child of a given size in the next slot of this layout.
    template <typename F>
    auto allocate_ui_with_layout(Vec2 size, Layout l, F&& f) {
        Rect rect = next_slot(size, true);
        return with_child(rect, l, take_auto_id(), std::forward<F>(f), true);
    }
    template <typename F>
    auto allocate_ui(Vec2 size, F&& f) {
        return allocate_ui_with_layout(size, layout(), std::forward<F>(f));
    }
    // A child at an explicit rect; the parent counts the rect as used.
    template <typename F>
    auto allocate_ui_at_rect(Rect rect, F&& f) {
        return with_child(rect, layout(), take_auto_id(), std::forward<F>(f), true);
    }
    // Indented children under an id (for tree rows).
    template <typename T, typename F>
    auto indent(const T& id_salt, F&& f) {
        Rect avail = available_rect_before_wrap();
        float indent = spacing().indent;
        avail.min.x += indent;
        return with_child(avail, layout(), id_.with(id_salt), std::forward<F>(f), false, indent);
    }
    // Runs the body disabled when `enabled` is false.
    template <typename F>
    auto add_enabled_ui(bool enabled, F&& f) {
        return with_child(available_rect_before_wrap(), layout(), take_auto_id(), std::forward<F>(f), false, 0,
                          enabled);
    }
    template <typename F>
    auto add_visible_ui(bool visible, F&& f) {
        return with_child(available_rect_before_wrap(), layout(), take_auto_id(), std::forward<F>(f), false, 0,
                          true, visible);
    }
    // `count` equal columns with the item spacing between.
    void columns(size_t count, const std::function<void(std::vector<Ui>&)>& f);

    // Inside a grid: moves to the next row.
    void end_row();
    // Turns this Ui into a grid's cell placer (see grid.hpp).
    void set_grid(std::shared_ptr<GridState> grid) { grid_ = std::move(grid); }
    const std::shared_ptr<GridState>& grid() const { return grid_; }

    // Finishing a child: the parent allocates what it used.
    Rect allocate_child_result(const Ui& child, bool exact_rect, const Rect& given);

private:
    template <typename F>
    auto with_child(Rect max_rect, Layout l, Id id, F&& f, bool exact, float indent = 0, bool enabled = true,
                    bool visible = true) {
        Ui child = child_ui_raw(max_rect, l, id);
        if (!enabled) child.set_enabled(false);
        if (!visible) child.set_invisible();
        using R = std::invoke_result_t<F, Ui&>;
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(child);
            Rect used = child_used_rect(child, indent);
            Response resp = finish_child(child, used, exact, max_rect);
            return InnerResponse<void>{resp};
        } else {
            R inner = std::forward<F>(f)(child);
            Rect used = child_used_rect(child, indent);
            Response resp = finish_child(child, used, exact, max_rect);
            return InnerResponse<R>{std::move(inner), resp};
        }
    }
    Ui child_ui_raw(Rect max_rect, Layout layout, Id id);
    // The rect for an item of this size (aligned in its slot unless `frame_only`).
    Rect next_slot(Vec2 desired, bool aligned);
    Rect child_used_rect(const Ui& child, float indent) const;
    Response finish_child(const Ui& child, Rect used, bool exact, Rect given);

    Context ctx_;
    Id id_;
    uint64_t auto_counter_ = 0;
    Painter painter_;
    std::shared_ptr<const Style> style_;
    Placer placer_;
    bool enabled_ = true;
    float opacity_before_disable_ = 1;
    std::shared_ptr<GridState> grid_;
};

}  // namespace gui
