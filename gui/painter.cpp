/*
 * Turns drawing calls into shapes queued on one layer of the context, each stored with the clip
 * rectangle in force at that call. The helpers return early on an invisible painter, apply the
 * opacity and hand their shape to add. Shapes given straight to add or set keep their own colours,
 * so a caller who wants them faded must do it first.
 */
#include "gui/painter.hpp"

namespace gui {

Painter::Painter(Context ctx, LayerId layer, Rect clip_rect) : ctx_(std::move(ctx)), layer_(layer), clip_(clip_rect) {}

Painter Painter::with_clip_rect(Rect rect) const {
    // The copy keeps the layer, opacity and invisibility. Its clip can only shrink, unlike
    // set_clip_rect, which replaces it.
    Painter p = *this;
    p.clip_ = intersect(clip_, rect);
    return p;
}

Painter Painter::with_layer_id(LayerId layer) const {
    Painter p = *this;
    p.layer_ = layer;
    return p;
}

ShapeIdx Painter::add(kestrine::Shape shape) {
    // An invisible painter still queues a noop, so the caller gets an index that a later set can
    // be given.
    if (invisible_) shape = kestrine::Shape::noop();
    return ctx_.add_shape(layer_, {clip_, std::move(shape), {}});
}

void Painter::set(ShapeIdx idx, kestrine::Shape shape) {
    if (invisible_) return;
    // The replacement takes the clip of now, not the one held when the index was reserved.
    ctx_.set_shape(idx, {clip_, std::move(shape), {}});
}

void Painter::rect_filled(Rect r, CornerRadius radius, Color fill) { rect(r, radius, fill, {}); }

void Painter::rect_stroke(Rect r, CornerRadius radius, Stroke stroke, kestrine::StrokeKind kind) {
    rect(r, radius, Color::TRANSPARENT, stroke, kind);
}

void Painter::rect(Rect r, CornerRadius radius, Color fill, Stroke stroke, kestrine::StrokeKind kind) {
    // Skipped only when both parts are empty: rect_stroke arrives with a transparent fill and must
    // still draw its outline.
    if (invisible_ || (fill.is_transparent() && stroke.is_empty())) return;
    kestrine::RectShape s;
    s.rect = r;
    s.corner_radius = radius;
    s.fill = fade(fill);
    s.stroke = {stroke.width, fade(stroke.color)};
    s.stroke_kind = kind;
    add(std::move(s));
}

void Painter::circle_filled(Pos2 c, float radius, Color fill) {
    if (invisible_ || fill.is_transparent()) return;
    add(kestrine::CircleShape{c, radius, fade(fill), {}});
}

void Painter::circle_stroke(Pos2 c, float radius, Stroke stroke) {
    if (invisible_ || stroke.is_empty()) return;
    add(kestrine::CircleShape{c, radius, Color::TRANSPARENT, {stroke.width, fade(stroke.color)}});
}

void Painter::line_segment(Pos2 a, Pos2 b, Stroke stroke) {
    if (invisible_ || stroke.is_empty()) return;
    add(kestrine::Shape::line_segment(a, b, {stroke.width, fade(stroke.color)}));
}

void Painter::shadow(Rect r, CornerRadius radius, const Shadow& sh) {
    if (invisible_ || sh.is_none()) return;
    kestrine::RectShape s;
    s.rect = r.expand(sh.spread).translate(sh.offset);
    s.corner_radius = radius;
    s.fill = fade(sh.color);
    s.blur_width = sh.blur;
    add(std::move(s));
}

void Painter::image(kestrine::TextureId texture, Rect r, Rect uv, Color tint, CornerRadius radius) {
    if (invisible_) return;
    // Square corners need only a plain textured rectangle; rounded ones go through a RectShape
    // that carries the texture as a brush.
    if (radius == CornerRadius{}) {
        add(kestrine::Shape::textured_rect(texture, r, uv, fade(tint)));
        return;
    }
    kestrine::RectShape s;
    s.rect = r;
    s.corner_radius = radius;
    s.fill = fade(tint);
    s.brush = std::make_shared<const kestrine::Brush>(kestrine::Brush{texture, uv});
    add(std::move(s));
}

void Painter::galley(Pos2 pos, const std::shared_ptr<const TextBlock>& block, Color fallback) {
    if (invisible_ || !block || !block->galley) return;
    Rect bounds = block->rect().translate(pos.to_vector());
    // Text wholly outside the clip is neither recorded nor painted.
    if (!bounds.intersects(clip_)) return;
    if (ctx_.recording_widgets()) ctx_.record_text({block->shown, bounds, layer_, fallback});
    kestrine::TextShape shape;
    shape.position = pos;
    shape.galley = block->galley;
    shape.fallback_color = fallback;
    // The galley is shared and const, so the opacity travels with the shape instead of being
    // multiplied into its colours.
    shape.opacity_factor = opacity_;
    add(std::move(shape));
}

Rect Painter::text(Pos2 pos, Align2 anchor, std::string_view text, FontSelection font, Color color) {
    auto block = ctx_.layout_no_wrap(std::string(text), font, color);
    Rect r = anchor.anchor_size(pos, block->size);
    galley(r.min, block, color);
    // The rect comes back even when galley painted nothing, so callers can still place things by
    // it.
    return r;
}

}  // namespace gui
