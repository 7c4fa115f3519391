/*
 * Computes the painted box of a rectangle, builds textured rectangles and moves or scales shapes
 * in place. Shape::transform visits the alternative a shape holds, recursing through groups, and
 * applies the same scale to lengths such as stroke widths as to positions; angles stay, since a
 * uniform scale and a shift do not turn anything. Meshes and galleys may be shared with other
 * holders, so they are copied before their contents change, and a pure translation leaves the
 * contents alone.
 */
#include "kestrine/src/shape.hpp"

#include "kestrine/src/text/text_layout_types.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine {

namespace {

// Truncates and saturates: 5 * 1.5 gives 7, 200 * 2 gives 255. NaN passes through the clamp and is
// caught afterwards, because converting it to an integer is undefined.
uint8_t scale_radius(uint8_t r, float s) {
    float v = std::clamp(static_cast<float>(r) * s, 0.0f, 255.0f);
    return std::isnan(v) ? 0 : static_cast<uint8_t>(v);
}

// Merges the lambdas into one overload set for std::visit. There is no catch-all, so a new shape
// alternative needs its own lambda before transform compiles.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace

// An inside stroke adds nothing, a middle one half its width, an outside one all of it: outside
// width 2 with blur 4 expands by 4 * 0.5 + 2 = 4. Rotation comes last so that it covers the stroke
// and blur too.
Rectangle RectShape::visual_bounds() const {
    if (fill.is_transparent() && stroke.is_empty()) return Rectangle::nothing();
    float outset = 0;
    if (stroke_kind == StrokeKind::Middle) outset = stroke.width * 0.5f;
    if (stroke_kind == StrokeKind::Outside) outset = stroke.width;
    Rectangle box = rect.expand(blur_width * 0.5f + outset);
    if (angle != 0) box = box.rotated_bounds(angle, box.center());
    return box;
}

Shape Shape::textured_rect(TextureId texture, const Rectangle& rect, const Rectangle& uv, Color tint) {
    // Qualified because plain Mesh means the nested alternative inside Shape.
    kestrine::Mesh mesh;
    mesh.texture = texture;
    mesh.add_rect_with_uv(rect, uv, tint);
    return Shape::mesh(std::move(mesh));
}

void Shape::transform(const ScaleTranslate& t) {
    const float s = t.scale;
    std::visit(Overloaded{
                   [](Noop&) {},
                   [&](Group& group) {
                       for (Shape& child : group.shapes) child.transform(t);
                   },
                   [&](CircleShape& circle) {
                       circle.center = t.apply(circle.center);
                       circle.radius *= s;
                       circle.stroke.width *= s;
                   },
                   [&](EllipseShape& ellipse) {
                       ellipse.center = t.apply(ellipse.center);
                       ellipse.radius = ellipse.radius * s;
                       ellipse.stroke.width *= s;
                   },
                   [&](LineSegment& line) {
                       for (Point& p : line.points) p = t.apply(p);
                       line.stroke.width *= s;
                   },
                   [&](PathShape& path) {
                       for (Point& p : path.points) p = t.apply(p);
                       path.stroke.width *= s;
                   },
                   [&](BandShape& band) {
                       // The translation split into its parts along and across the axis.
                       float sin_a = std::sin(band.angle);
                       float cos_a = std::cos(band.angle);
                       // Samples are stored in the band's own frame, with axis (cos, sin) and
                       // cross direction (-sin, cos). At a quarter turn, a translation of (3, 4)
                       // becomes 4 along and -3 across.
                       float along_shift = cos_a * t.translation.x + sin_a * t.translation.y;
                       float cross_shift = cos_a * t.translation.y - sin_a * t.translation.x;
                       for (BandSample& sample : band.samples) {
                           sample.along = sample.along * s + along_shift;
                           sample.min = sample.min * s + cross_shift;
                           sample.max = sample.max * s + cross_shift;
                       }
                       band.stroke.width *= s;
                   },
                   [&](RectShape& rect) {
                       rect.rect = t.apply(rect.rect);
                       CornerRadius& r = rect.corner_radius;
                       r = {scale_radius(r.nw, s), scale_radius(r.ne, s), scale_radius(r.sw, s),
                            scale_radius(r.se, s)};
                       rect.stroke.width *= s;
                       rect.blur_width *= s;
                   },
                   [&](TextShape& text) { scale_text(text, s, t.translation); },
                   [&](Mesh& shared) {
                       if (!shared.mesh) return;
                       // Only the offset moves here, so the vertices are neither touched nor
                       // copied.
                       if (s == 1) {
                           shared.offset = shared.offset + t.translation;
                           return;
                       }
                       if (shared.mesh.use_count() > 1) {
                           shared.mesh = std::make_shared<kestrine::Mesh>(*shared.mesh);
                       }
                       // The offset is baked in before scaling and then cleared, or it would be
                       // applied twice. With x = 2, offset 3, scale 2 and translation 1 the vertex
                       // lands at (2 + 3) * 2 + 1 = 11.
                       for (Vertex& v : shared.mesh->vertices) v.pos = t.apply(v.pos + shared.offset);
                       shared.offset = {};
                   },
                   [&](QuadraticBezierShape& curve) {
                       for (Point& p : curve.points) p = t.apply(p);
                       curve.stroke.width *= s;
                   },
                   [&](CubicBezierShape& curve) {
                       for (Point& p : curve.points) p = t.apply(p);
                       curve.stroke.width *= s;
                   },
                   [&](PaintCallback& callback) { callback.rect = t.apply(callback.rect); },
               },
               value);
}

void Shape::scale_text(TextShape& text, float scale, Vector translation) {
    // Only the position takes the translation; the galley's contents are relative to it and are
    // just scaled below.
    text.position = ScaleTranslate{scale, translation}.apply(text.position);
    if (scale == 1) return;
    text.underline.width *= scale;
    if (!text.galley) return;
    // A sole holder's galley is changed in place, which requires that the object itself was not
    // created const.
    std::shared_ptr<text::Galley> galley = text.galley.use_count() > 1
                                               ? std::make_shared<text::Galley>(*text.galley)
                                               : std::const_pointer_cast<text::Galley>(text.galley);
    auto scale_rect = [scale](Rectangle& r) {
        r.min = {r.min.x * scale, r.min.y * scale};
        r.max = {r.max.x * scale, r.max.y * scale};
    };
    scale_rect(galley->bounds);
    scale_rect(galley->ink_bounds);
    galley->natural_size = galley->natural_size * scale;
    for (text::RowPlacement& placed : galley->rows) {
        placed.origin = {placed.origin.x * scale, placed.origin.y * scale};
        if (!placed.row) continue;
        // Copying a galley copies only the pointers to its rows, so each row needs this check as
        // well. It also keeps a row placed twice from being scaled twice: the first placement
        // takes a copy, and the second scales the original.
        if (placed.row.use_count() > 1) placed.row = std::make_shared<text::GalleyRow>(*placed.row);
        text::GalleyRow& row = *placed.row;
        row.size = row.size * scale;
        scale_rect(row.ink_bounds);
        for (Vertex& v : row.mesh.vertices) v.pos = {v.pos.x * scale, v.pos.y * scale};
    }
    text.galley = std::move(galley);
}

}  // namespace kestrine
