#pragma once
// Paints shapes onto one layer, clipped to a rectangle.

#include <memory>
#include <string_view>

#include "gui/context.hpp"
#include "gui/text.hpp"
#include "gui/types.hpp"
#include "kestrine/src/shape.hpp"

namespace gui {

class Painter {
public:
    Painter(Context ctx, LayerId layer, Rect clip_rect);

    const Context& ctx() const { return ctx_; }
    Context& ctx() { return ctx_; }
    LayerId layer_id() const { return layer_; }
    const Rect& clip_rect() const { return clip_; }
    void set_clip_rect(Rect clip) { clip_ = clip; }
    // A copy clipped further to the intersection with `rect`.
    Painter with_clip_rect(Rect rect) const;
    Painter with_layer_id(LayerId layer) const;
    // Multiplies every colour painted from now on (used for disabled looks).
    void set_opacity(float opacity) { opacity_ = opacity; }
    float opacity() const { return opacity_; }
    void multiply_opacity(float f) { opacity_ *= f; }
    // Paints nothing from now on.
    void set_invisible() { invisible_ = true; }
    bool is_visible() const { return !invisible_; }

    ShapeIdx add(kestrine::Shape shape);
    // A noop placeholder that `set` fills later (painting beneath later shapes).
    ShapeIdx reserve() { return add(kestrine::Shape::noop()); }
    void set(ShapeIdx idx, kestrine::Shape shape);

    void rect_filled(Rect rect, CornerRadius radius, Color fill);
    void rect_stroke(Rect rect, CornerRadius radius, Stroke stroke,
                     kestrine::StrokeKind kind = kestrine::StrokeKind::Inside);
    void rect(Rect rect, CornerRadius radius, Color fill, Stroke stroke,
              kestrine::StrokeKind kind = kestrine::StrokeKind::Inside);
    void circle_filled(Pos2 center, float radius, Color fill);
    void circle_stroke(Pos2 center, float radius, Stroke stroke);
    void line_segment(Pos2 a, Pos2 b, Stroke stroke);
    void hline(float x0, float x1, float y, Stroke stroke) { line_segment({x0, y}, {x1, y}, stroke); }
    void vline(float x, float y0, float y1, Stroke stroke) { line_segment({x, y0}, {x, y1}, stroke); }
    // A soft shadow under a rounded rect.
    void shadow(Rect rect, CornerRadius radius, const Shadow& shadow);
    // A texture region stretched over a rect, tinted.
    void image(kestrine::TextureId texture, Rect rect, Rect uv = Rect{{0, 0}, {1, 1}}, Color tint = Color::WHITE,
               CornerRadius radius = {});

    // Laid-out text with its top-left at pos; the placeholder colour becomes `fallback`.
    void galley(Pos2 pos, const std::shared_ptr<const TextBlock>& block, Color fallback);
    // One row of text anchored at pos; returns the painted rect.
    Rect text(Pos2 pos, Align2 anchor, std::string_view text, FontSelection font, Color color);
    std::shared_ptr<const TextBlock> layout_no_wrap(std::string text, FontSelection font, Color color) {
        return ctx_.layout_no_wrap(std::move(text), font, color);
    }

private:
    Color fade(Color c) const { return opacity_ >= 1 ? c : gamma_multiply(c, opacity_); }

    Context ctx_;
    LayerId layer_;
    Rect clip_;
    float opacity_ = 1;
    bool invisible_ = false;
};

}  // namespace gui
