/*
 * Declares builder-style panels that are configured by chained setters and then shown with a
 * callback that fills them. Shown on a Context, side, top and bottom panels take their strip from
 * its available rect and write back the rest, so the order of the show calls decides which panel
 * spans the corners. The central panel reads that rect without reducing it and therefore belongs
 * after the others. Shown inside a Ui, they work on that Ui's remaining region instead. The
 * templates here only wrap the callback and its return value; geometry and painting of the edge
 * panels happen in the non-template `begin` and `end`.
 */
#pragma once
// Panels: side panels (resizable, with animated collapse and edge gestures), top and
// bottom panels, and the central panel filling what is left.

#include <optional>
#include <type_traits>

#include "gui/frame.hpp"
#include "gui/ui.hpp"

namespace gui {

enum class Side : uint8_t { Left, Right };
enum class TopBottomSide : uint8_t { Top, Bottom };

// What the side panel keeps in persisted memory.
struct PanelState {
    // The expanded width, also while the panel is collapsed. Zero or less counts as unset and
    // gives the panel's default width.
    float width = 0;
};
inline void to_json(nlohmann::json& j, const PanelState& s) { j = nlohmann::json{{"width", s.width}}; }
// Throws if the key is absent or its value is not a number.
inline void from_json(const nlohmann::json& j, PanelState& s) { s.width = j.at("width").get<float>(); }

// The id keys the persisted width, the animation and the drag state, so two panels with the same
// id would share them all. Setters come in pairs: on a named panel they return a reference to it,
// on a temporary an rvalue reference that is valid only until the end of the full expression.
class SidePanel {
public:
    static SidePanel left(Id id) { return SidePanel(Side::Left, id); }
    static SidePanel right(Id id) { return SidePanel(Side::Right, id); }

    SidePanel& resizable(bool r) & { resizable_ = r; return *this; }
    SidePanel&& resizable(bool r) && { resizable_ = r; return std::move(*this); }
    SidePanel& default_width(float w) & { default_width_ = w; return *this; }
    SidePanel&& default_width(float w) && { default_width_ = w; return std::move(*this); }
    // The bounds are not checked here; a maximum below the minimum acts as the minimum.
    SidePanel& width_range(float min, float max) & { min_width_ = min; max_width_ = max; return *this; }
    SidePanel&& width_range(float min, float max) && { min_width_ = min; max_width_ = max; return std::move(*this); }
    // Collapsing all three widths to one value makes the clamp override any persisted width: a
    // stored 300 with an exact 240 gives 240. Calling `width_range` or `resizable` afterwards
    // loosens this again, so the order of the setters matters.
    SidePanel& exact_width(float w) & { default_width_ = min_width_ = max_width_ = w; resizable_ = false; return *this; }
    SidePanel&& exact_width(float w) && { default_width_ = min_width_ = max_width_ = w; resizable_ = false; return std::move(*this); }
    SidePanel& frame(Frame f) & { frame_ = f; return *this; }
    SidePanel&& frame(Frame f) && { frame_ = f; return std::move(*this); }
    SidePanel& show_separator_line(bool s) & { separator_ = s; return *this; }
    SidePanel&& show_separator_line(bool s) && { separator_ = s; return std::move(*this); }

    Id id() const { return id_; }
    // The width the panel has when expanded (remembered, clamped to the range).
    float expanded_width(Context& ctx) const;

    // A panel at the side of the screen's remaining rect.
    template <typename F>
    auto show(Context& ctx, F&& f) const {
        // The flag is local, so a gesture that clears it has no effect beyond this call and the
        // next one starts expanded again.
        bool expanded = true;
        return show_collapsible(ctx, expanded, std::forward<F>(f));
    }
    // Animates between collapsed and expanded; while collapsed, the edge still reacts:
    // dragging it out or double-clicking it sets `expanded`; dragging the edge of an
    // expanded panel far below its minimum width, or double-clicking it, collapses it.
    template <typename F>
    auto show_collapsible(Context& ctx, bool& expanded, F&& f) const {
        Rect avail = ctx.available_rect();
        Ui root(ctx, LayerId::background(), id_, avail, ctx.screen_rect());
        auto out = show_impl(root, expanded, std::forward<F>(f));
        Rect used = out.response.rect;
        Rect rest = avail;
        if (side_ == Side::Left)
            rest.min.x = std::max(rest.min.x, used.max.x);
        else
            rest.max.x = std::min(rest.max.x, used.min.x);
        // The rest follows the animated rect, not the final width: in a region from 0 to 1000, a
        // left panel currently showing 50 leaves 50 to 1000, so neighbours move along with the
        // edge.
        ctx.set_available_rect(rest);
        return out;
    }
    // A panel inside a Ui's region (the rest stays for the Ui's next content).
    template <typename F>
    auto show_inside(Ui& ui, F&& f) const {
        // As in `show`, a collapse gesture is not remembered.
        bool expanded = true;
        return show_inside_collapsible(ui, expanded, std::forward<F>(f));
    }
    template <typename F>
    auto show_inside_collapsible(Ui& ui, bool& expanded, F&& f) const {
        auto out = show_impl(ui, expanded, std::forward<F>(f));
        // The region left for the rest of the Ui.
        Rect avail = ui.available_rect_before_wrap();
        Rect rest = avail;
        if (side_ == Side::Left)
            rest.min.x = std::max(rest.min.x, out.response.rect.max.x);
        else
            rest.max.x = std::min(rest.max.x, out.response.rect.min.x);
        ui.expand_to_include_rect(out.response.rect);
        // Stored in the panel object, so the caller must keep a named panel to read
        // `remaining_rect`; with a temporary the value is gone after the statement.
        remaining_ = rest;
        return out;
    }
    // After show_inside: what is left of the parent's region.
    Rect remaining_rect() const { return remaining_; }

private:
    SidePanel(Side side, Id id) : side_(side), id_(id) {}

    // Carries one pass from `begin` to `end`. The background slot comes from the parent's painter,
    // so both calls must get the same parent. `draw` is false when the animation stands at zero.
    struct Begun {
        Ui content;
        ShapeIdx background;
        Rect panel_rect;
        bool draw;
    };
    Begun begin(Ui& parent, bool& expanded) const;
    Response end(Ui& parent, Begun& b) const;

    // The callback is skipped while the panel is fully collapsed, but `end` still runs so that
    // callers get a response. A callback with a result therefore yields an optional, empty when it
    // did not run; the void case needs its own branch because std::optional cannot hold void.
    template <typename F>
    auto show_impl(Ui& parent, bool& expanded, F&& f) const {
        Begun b = begin(parent, expanded);
        using R = std::invoke_result_t<F, Ui&>;
        if constexpr (std::is_void_v<R>) {
            if (b.draw) std::forward<F>(f)(b.content);
            return InnerResponse<void>{end(parent, b)};
        } else {
            std::optional<R> inner;
            if (b.draw) inner = std::forward<F>(f)(b.content);
            Response r = end(parent, b);
            return InnerResponse<std::optional<R>>{std::move(inner), r};
        }
    }

    Side side_;
    Id id_;
    bool resizable_ = true;
    float default_width_ = 200;
    float min_width_ = 96;
    float max_width_ = std::numeric_limits<float>::infinity();
    std::optional<Frame> frame_;
    bool separator_ = true;
    // Mutable because the show methods are const and yet record the rest of the region here.
    mutable Rect remaining_;
};

// The height follows the content and is not adjustable by dragging. It is kept under the id in
// temporary memory, so panels need distinct ids to keep their heights apart.
class TopBottomPanel {
public:
    static TopBottomPanel top(Id id) { return TopBottomPanel(TopBottomSide::Top, id); }
    static TopBottomPanel bottom(Id id) { return TopBottomPanel(TopBottomSide::Bottom, id); }

    TopBottomPanel& min_height(float h) & { min_height_ = h; return *this; }
    TopBottomPanel&& min_height(float h) && { min_height_ = h; return std::move(*this); }
    // Takes precedence over `min_height`, whichever is set first: a minimum of 50 with an exact 30
    // gives 30.
    TopBottomPanel& exact_height(float h) & { exact_height_ = h; return *this; }
    TopBottomPanel&& exact_height(float h) && { exact_height_ = h; return std::move(*this); }
    TopBottomPanel& frame(Frame f) & { frame_ = f; return *this; }
    TopBottomPanel&& frame(Frame f) && { frame_ = f; return std::move(*this); }
    TopBottomPanel& show_separator_line(bool s) & { separator_ = s; return *this; }
    TopBottomPanel&& show_separator_line(bool s) && { separator_ = s; return std::move(*this); }

    template <typename F>
    auto show(Context& ctx, F&& f) const {
        Rect avail = ctx.available_rect();
        Ui root(ctx, LayerId::background(), id_, avail, ctx.screen_rect());
        auto out = show_impl(root, std::forward<F>(f));
        Rect rest = avail;
        if (side_ == TopBottomSide::Top)
            rest.min.y = std::max(rest.min.y, out.response.rect.max.y);
        else
            rest.max.y = std::min(rest.max.y, out.response.rect.min.y);
        // Uses the height settled in `end`, so a panel that just grew already leaves less room for
        // the panels shown after it in this pass.
        ctx.set_available_rect(rest);
        return out;
    }
    template <typename F>
    auto show_inside(Ui& ui, F&& f) const {
        auto out = show_impl(ui, std::forward<F>(f));
        ui.expand_to_include_rect(out.response.rect);
        return out;
    }

private:
    TopBottomPanel(TopBottomSide side, Id id) : side_(side), id_(id) {}
    // `max_rect` is the rect assumed before the content was known. `end` corrects it to the
    // measured height and, for a bottom panel without an exact height, moves what was drawn since
    // `mark` by the difference, clipped to `parent_clip` and the final rect.
    struct Begun {
        Ui content;
        ShapeIdx background;
        Rect max_rect;
        Rect parent_clip;
        Context::PassMark mark;
    };
    Begun begin(Ui& parent) const;
    Response end(Ui& parent, Begun& b) const;
    template <typename F>
    auto show_impl(Ui& parent, F&& f) const {
        Begun b = begin(parent);
        using R = std::invoke_result_t<F, Ui&>;
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(b.content);
            return InnerResponse<void>{end(parent, b)};
        } else {
            // The result is held first because `end` measures the content and must run after the
            // callback.
            R inner = std::forward<F>(f)(b.content);
            return InnerResponse<R>{std::move(inner), end(parent, b)};
        }
    }

    TopBottomSide side_;
    Id id_;
    float min_height_ = 0;
    std::optional<float> exact_height_;
    std::optional<Frame> frame_;
    bool separator_ = true;
};

// Takes the whole rect it is given, so it needs no remembered size and no begin and end pair.
class CentralPanel {
public:
    CentralPanel& frame(Frame f) & { frame_ = f; return *this; }
    CentralPanel&& frame(Frame f) && { frame_ = f; return std::move(*this); }

    template <typename F>
    auto show(Context& ctx, F&& f) const {
        Rect avail = ctx.available_rect();
        // The id is fixed, so central panels shown this way on one context share it.
        Ui root(ctx, LayerId::background(), Id::make("central_panel"), avail, ctx.screen_rect());
        return show_in_rect(root, avail, std::forward<F>(f));
    }
    template <typename F>
    auto show_inside(Ui& ui, F&& f) const {
        return show_in_rect(ui, ui.available_rect_before_wrap(), std::forward<F>(f));
    }

private:
    template <typename F>
    auto show_in_rect(Ui& parent, Rect rect, F&& f) const {
        Frame fr = frame_.value_or(Frame::central_panel(parent.style()));
        // The rect is known up front, so the frame can be painted at once, before the content that
        // lies over it.
        parent.painter().rect(rect, fr.corner_radius, fr.fill, fr.stroke);
        Ui content = parent.child_ui(shrink_by(rect, fr.inner_margin), Layout::top_down());
        content.set_clip_rect(intersect(parent.clip_rect(), rect));
        using R = std::invoke_result_t<F, Ui&>;
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(content);
            // Moves the parent's cursor past the full rect, not just past what the content used,
            // so later content does not land inside the panel.
            parent.advance_cursor_after_rect(rect);
            return InnerResponse<void>{parent.interact(rect, content.id(), Sense::none())};
        } else {
            R inner = std::forward<F>(f)(content);
            parent.advance_cursor_after_rect(rect);
            return InnerResponse<R>{std::move(inner), parent.interact(rect, content.id(), Sense::none())};
        }
    }
    std::optional<Frame> frame_;
};

}  // namespace gui
