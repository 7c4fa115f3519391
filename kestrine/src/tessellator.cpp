// [SECTION] FRAME WALK AND MERGING
// [SECTION] SHAPE DISPATCH
// [SECTION] LINES, PATHS AND CURVES
// [SECTION] CIRCLES AND ELLIPSES
// [SECTION] RECTANGLES
// [SECTION] BANDS
// [SECTION] TEXT

#include "kestrine/src/tessellator.hpp"

#include "kestrine/src/mesh_reuse.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestrine/src/log.hpp"
#include "kestrine/src/rounded_rect.hpp"
#include "kestrine/src/text/text_layout_types.hpp"

namespace kestrine {

namespace {

// Turns clipped shapes into triangle meshes, each paired with the clip rectangle it is drawn
// under. Shapes are taken in paint order, and a shape joins the last mesh when clip and texture
// match, otherwise it starts a new one. Before a shape is dispatched by kind, m_clip_rect is set
// in that shape's own units, because the culling tests read it. Most shapes then write their edge
// into m_scratch_outline and hand it to paint_outline, which appends to the target mesh. The
// scratch members are overwritten from shape to shape, so their contents count only until the next
// shape is drawn.
constexpr std::string_view LOG_TARGET = "kestrine::tessellator";

// Rectangles are clamped to this many points so that an "everything" rectangle
// still tessellates to finite geometry.
constexpr float MAX_RECT_COORDINATE = 1.0e7f;

// A disc is chosen when its radius is at least 2^(1/4) times the circle's, so that
// the scaled-down bitmap stays sharp.
constexpr float DISC_RADIUS_FACTOR = 1.1892071f;

// Infinite coordinates pass this test; tessellate_rect, for one, accepts them and clamps them
// later.
bool has_nan(Point p) { return std::isnan(p.x) || std::isnan(p.y); }

// Bad input is skipped with a warning and drawing goes on.
bool skip_with_warning(bool skip, std::string_view what) {
    // The message is built only when something is skipped, so the usual path allocates nothing.
    // The condition is handed back so that callers can test, warn and return in one line.
    if (skip) log::warn(LOG_TARGET, "skipped " + std::string(what));
    return skip;
}

// Truncation keeps the sign: frac(1.25) is 0.25 and frac(-1.25) is -0.25.
float frac(float x) { return x - std::trunc(x); }

// With no points the result stays Rectangle::nothing().
Rectangle point_bounds(std::span<const Point> points) {
    Rectangle box = Rectangle::nothing();
    for (Point p : points) box.extend_with(p);
    return box;
}

// Turns the points by `angle` radians about `c`.
void rotate_about(std::span<Point> points, Point c, float angle) {
    const float sin_a = std::sin(angle);
    const float cos_a = std::cos(angle);
    for (Point& p : points) {
        // Both offsets are read before p is overwritten, since each new coordinate needs both old
        // ones. A quarter turn takes the offset (1, 0) to (0, 1).
        const float dx = p.x - c.x;
        const float dy = p.y - c.y;
        p = {c.x + cos_a * dx - sin_a * dy, c.y + sin_a * dx + cos_a * dy};
    }
}

}  // namespace

// The fringe width is given in pixels but kept in points: 1 pixel at 2 pixels per point becomes
// 0.5. A value of 0 stands for feathering turned off and selects the plain fill in
// fill_rect_with_brush. pixels_per_point is a divisor here and in every snapping step, so it must
// not be zero.
Tessellator::Tessellator(float pixels_per_point, TessellationOptions options, ImageSize font_texture_size,
                         std::vector<PreparedDisc> prepared_discs)
    : m_options(options),
      m_pixels_per_point(pixels_per_point),
      m_feathering(options.feathering ? options.feathering_size_in_pixels * (1 / pixels_per_point) : 0),
      m_font_texture_size(font_texture_size),
      m_prepared_discs(std::move(prepared_discs)) {}

// [SECTION] FRAME WALK AND MERGING

namespace {

// Taken from the back: the first mesh of a frame is put there last, so the next frame's first
// mesh gets its buffers, and so on in order.
thread_local std::vector<Mesh> t_spare_meshes;
// Bounds the memory that one thread can hold on to between frames.
constexpr size_t kMaxSpareMeshes = 256;

// An empty pool yields a new mesh, so callers need no special case. Meshes from the pool hold no
// vertices or indices but still own their capacity.
Mesh take_spare_mesh() {
    if (t_spare_meshes.empty()) return Mesh{};
    Mesh mesh = std::move(t_spare_meshes.back());
    t_spare_meshes.pop_back();
    return mesh;
}

}  // namespace

// Hands a finished frame's buffers back for reuse. The pool belongs to the calling thread, so this
// helps only when the same thread tessellates the next frame. Walking backwards leaves the
// earliest kept mesh at the back, where take_spare_mesh looks first. Whatever doesn't fit is
// released by the final clear.
void keep_spare_meshes(std::vector<ClipPrimitive>&& primitives) {
    for (auto it = primitives.rbegin(); it != primitives.rend() && t_spare_meshes.size() < kMaxSpareMeshes; ++it) {
        Mesh* mesh = it->mesh();
        // Paint callbacks have no mesh, and a mesh without capacity has nothing worth keeping.
        if (mesh == nullptr || (mesh->vertices.capacity() == 0 && mesh->indices.capacity() == 0)) continue;
        mesh->vertices.clear();
        mesh->indices.clear();
        // A leftover texture would stop plain shapes from merging into the reused mesh and would
        // keep thin rectangles from being drawn as lines in tessellate_rect.
        mesh->texture = {};
        t_spare_meshes.push_back(std::move(*mesh));
    }
    primitives.clear();
}

// The steps after the walk depend on their order: outlines need the real clip rectangles, so they
// come before those are replaced, and empty meshes are dropped last, once nothing more is added.
std::vector<ClipPrimitive> Tessellator::tessellate_shapes(std::vector<ClipShape> shapes) {
    std::vector<ClipPrimitive> primitives;
    for (const ClipShape& clipped : shapes) tessellate_clipped_shape(clipped, primitives);

    if (m_options.debug_paint_clip_rects) {
        // The walk left the last shape's clip here; without this reset, outlines outside it would
        // be culled.
        m_clip_rect = Rectangle::everything();
        std::vector<ClipPrimitive> with_outlines;
        // Each primitive is followed by one outline, hence twice the count.
        with_outlines.reserve(primitives.size() * 2);
        for (ClipPrimitive& primitive : primitives) {
            // The stroke lies outside the clip rectangle, so it doesn't cover the content it
            // marks. The outline must be built before the primitive is moved from.
            RectShape outline{.rect = primitive.clip_rect,
                              .stroke = {2.0f, {150, 255, 150, 255}},
                              .stroke_kind = StrokeKind::Outside};
            Mesh mesh;
            tessellate_rect(outline, mesh);
            with_outlines.push_back(std::move(primitive));
            with_outlines.push_back({Rectangle::everything(), std::move(mesh)});
        }
        primitives = std::move(with_outlines);
    }
    if (m_options.debug_ignore_clip_rects) {
        for (ClipPrimitive& primitive : primitives) primitive.clip_rect = Rectangle::everything();
    }
    // A primitive is pushed before its shape is tessellated, so a culled or skipped shape can
    // leave an empty mesh behind. Callbacks have no mesh and stay as long as their clip rectangle
    // is positive.
    std::erase_if(primitives, [](const ClipPrimitive& primitive) {
        if (!primitive.clip_rect.is_positive()) return true;
        const Mesh* mesh = primitive.mesh();
        return mesh && mesh->is_empty();
    });
    return primitives;
}

void Tessellator::tessellate_clipped_shape(const ClipShape& clipped, std::vector<ClipPrimitive>& out) {
    tessellate_clipped(clipped.clip_rect, clipped.shape, clipped.transform, out);
}

void Tessellator::tessellate_clipped(const Rectangle& clip, const Shape& shape, const ScaleTranslate& transform,
                                     std::vector<ClipPrimitive>& out) {
    const float s = transform.scale;
    // The scale is divided by further down, so zero and non-finite values must stop here.
    if (!clip.is_positive() || !std::isfinite(s) || s == 0 || !std::isfinite(transform.translation.x) ||
        !std::isfinite(transform.translation.y)) {
        return;
    }
    if (auto* group = std::get_if<Shape::Group>(&shape.value)) {
        // Children go through this function one by one, so that each can choose its own mesh; a
        // group whose children use different textures is split into several primitives.
        for (const Shape& child : group->shapes) tessellate_clipped(clip, child, transform, out);
        return;
    }
    if (auto* callback = std::get_if<PaintCallback>(&shape.value)) {
        // A callback has no vertices to move later, so its rectangle is transformed now. Being a
        // primitive without a mesh, it also makes the next shape start a new mesh, which keeps the
        // paint order.
        out.push_back({clip, PaintCallback{transform.apply(callback->rect), callback->callback}});
        return;
    }

    // Only brushed rectangles and placed meshes bring a texture. Everything else, text included,
    // keeps the default one and can share a mesh.
    TextureId texture;
    if (auto* rect = std::get_if<RectShape>(&shape.value); rect && rect->brush) texture = rect->brush->texture;
    if (auto* mesh = std::get_if<Shape::Mesh>(&shape.value); mesh && mesh->mesh) texture = mesh->mesh->texture;

    // Only the last primitive may be extended. Joining an older one would draw this shape beneath
    // those in between: shapes with clips A, B, A give three primitives, not two.
    Mesh* target = nullptr;
    if (!out.empty()) {
        Mesh* last = out.back().mesh();
        if (last && out.back().clip_rect == clip && last->texture == texture) target = last;
    }
    if (!target) {
        out.push_back({clip, take_spare_mesh()});
        // The pointer is taken after push_back because the vector may have moved its elements
        // while growing.
        target = out.back().mesh();
    }

    // Records where each shape's output ends within the merged mesh, as running index and vertex
    // counts.
    std::vector<MeshPart>& parts = out.back().parts;
    auto end_part = [&] {
        const MeshPart end{static_cast<uint32_t>(target->indices.size()), static_cast<uint32_t>(target->vertices.size())};
        // A shape that added no indices gets no part, so index_end strictly increases. Say the
        // first shape adds 6 indices and 4 vertices, the second is culled and the third adds 3 of
        // each: the parts are {6, 4} and {9, 7}.
        if (parts.empty() ? end.index_end > 0 : end.index_end > parts.back().index_end) parts.push_back(end);
    };
    // Without a transform the clip already is in the shape's units, and the pass over the vertices
    // is saved.
    if (transform.is_identity()) {
        m_clip_rect = clip;
        tessellate_shape(shape, *target);
        end_part();
        return;
    }
    // Tessellate in the shape's own units (so feathering follows them), then move.
    const float inverse = 1 / s;
    const Vector shift = transform.translation / s;
    // Undoes the transform on the clip rectangle so that culling compares like with like. With
    // scale 2 and translation 10, a clip from 10 to 30 becomes 5 - 5 = 0 to 15 - 5 = 10.
    m_clip_rect = {{clip.min.x * inverse - shift.x, clip.min.y * inverse - shift.y},
                   {clip.max.x * inverse - shift.x, clip.max.y * inverse - shift.y}};
    // The mesh may already hold earlier shapes whose vertices are in their final place; moving
    // starts after them so that none is transformed twice.
    size_t first = target->vertices.size();
    tessellate_shape(shape, *target);
    for (size_t i = first; i < target->vertices.size(); ++i) {
        target->vertices[i].pos = transform.apply(target->vertices[i].pos);
    }
    end_part();
}

// [SECTION] SHAPE DISPATCH

void Tessellator::tessellate_shape(const Shape& shape, Mesh& out) {
    switch (shape.kind()) {
        case ShapeKind::Noop:
            return;
        case ShapeKind::Group:
            // All children land in the same mesh here. Shapes that come through tessellate_clipped
            // have had their groups split up before this point.
            for (const Shape& child : std::get<Shape::Group>(shape.value).shapes) tessellate_shape(child, out);
            return;
        case ShapeKind::Circle:
            return tessellate_circle(std::get<CircleShape>(shape.value), out);
        case ShapeKind::Ellipse:
            return tessellate_ellipse(std::get<EllipseShape>(shape.value), out);
        case ShapeKind::LineSegment: {
            const auto& line = std::get<Shape::LineSegment>(shape.value);
            return tessellate_line_segment(line.points[0], line.points[1], line.stroke, out);
        }
        case ShapeKind::Path:
            return tessellate_path(std::get<PathShape>(shape.value), out);
        case ShapeKind::Band:
            return tessellate_band(std::get<BandShape>(shape.value), out);
        case ShapeKind::Rect:
            return tessellate_rect(std::get<RectShape>(shape.value), out);
        case ShapeKind::Text: {
            const auto& text = std::get<TextShape>(shape.value);
            // Drawn before the text, so the box lies beneath the glyphs.
            if (m_options.debug_paint_text_rects && text.galley) {
                // The galley's box at the text position, not rotated with the text.
                RectShape box{.rect = text.galley->bounds.translate(text.position - Point{}),
                              .corner_radius = CornerRadius::same(2),
                              .fill = Color::TRANSPARENT,
                              .stroke = {0.5f, {0, 255, 0, 255}},
                              .stroke_kind = StrokeKind::Outside};
                tessellate_rect(box, out);
            }
            return tessellate_text(text, out);
        }
        case ShapeKind::Mesh: {
            const Shape::Mesh& placed = std::get<Shape::Mesh>(shape.value);
            const auto& shared = placed.mesh;
            if (!shared) return;
            // An invalid mesh is dropped without a warning, and only if validation is switched on.
            if (m_options.validate_meshes && !shared->is_valid()) return;
            if (m_options.coarse_tessellation_culling) {
                Rectangle box = shared->bounds().translate(placed.offset);
                // Boxes that merely touch the clip rectangle are kept. Since the whole overlap
                // test is negated, a NaN bound fails it and the mesh is skipped.
                if (!(box.max.x >= m_clip_rect.min.x && box.min.x <= m_clip_rect.max.x &&
                      box.max.y >= m_clip_rect.min.y && box.min.y <= m_clip_rect.max.y)) {
                    return;
                }
            }
            // Only the vertices just appended may be shifted; those before them belong to other
            // shapes.
            const size_t first = out.vertices.size();
            out.append(*shared);
            if (placed.offset.x != 0 || placed.offset.y != 0) {
                for (size_t i = first; i < out.vertices.size(); ++i) out.vertices[i].pos += placed.offset;
            }
            return;
        }
        case ShapeKind::QuadraticBezier:
            return tessellate_quadratic(std::get<QuadraticBezierShape>(shape.value), out);
        case ShapeKind::CubicBezier:
            return tessellate_cubic(std::get<CubicBezierShape>(shape.value), out);
        case ShapeKind::Callback:
            // tessellate_clipped turns callbacks into primitives of their own, so one that gets
            // here came by another route, such as a direct call.
            programmer_error("Shape::Callback passed to Tessellator");
    }
}

// [SECTION] LINES, PATHS AND CURVES

void Tessellator::tessellate_line_segment(Point a, Point b, const Stroke& stroke, Mesh& out) {
    if (stroke.color.is_transparent() || stroke.width <= 0) return;
    if (skip_with_warning(has_nan(a) || has_nan(b), "a line segment with a NaN coordinate")) return;
    const float w = stroke.width;
    if (m_options.coarse_tessellation_culling) {
        // Half the stroke lies on either side of the line, so growing the box by the full width
        // errs towards keeping the segment.
        Rectangle box = point_bounds(std::array{a, b}).expand(w);
        if (!m_clip_rect.intersects(box)) return;
    }
    if (m_options.round_line_segments_to_pixels) {
        const float ppp = m_pixels_per_point;
        // A quarter of the fringe keeps snapped ends from growing by a pixel.
        const float q = m_feathering / 4;
        // Moves a value to the middle of a pixel, while edge moves it to a pixel border. At 1
        // pixel per point 3.2 becomes 3.5 here and 3 there.
        auto centre = [ppp](float v) { return (round_half_away(v * ppp - 0.5f) + 0.5f) / ppp; };
        auto edge = [ppp](float v) { return round_half_away(v * ppp) / ppp; };
        // Odd pixel widths sit on pixel centres, even ones on pixel edges.
        bool odd = 1 / ppp >= w || frac(w * ppp / 2 + 0.25f) > 0.5f;
        auto cross = [&](float v) { return odd ? centre(v) : edge(v); };
        // Pulls two different ends towards each other before rounding, whichever is larger. With a
        // fringe of 1 and 1 pixel per point, q is 0.25 and a line from 0 to 4 becomes 0.5 to 3.5;
        // without the pull it would run from -0.5 to 4.5.
        auto snap_along = [&](float& from, float& to) {
            if (to > from) {
                from = centre(from + q);
                to = centre(to - q);
            } else {
                from = centre(from - q);
                to = centre(to + q);
            }
        };
        // Only exactly vertical or horizontal lines are snapped. A slanted line keeps its
        // coordinates, since moving its ends would change its slope.
        if (a.x == b.x) {
            a.x = b.x = cross(a.x);
            snap_along(a.y, b.y);
        }
        if (a.y == b.y) {
            a.y = b.y = cross(a.y);
            snap_along(a.x, b.x);
        }
    }
    m_scratch_outline.clear();
    m_scratch_outline.push_segment(a, b);
    tessellator::paint_outline(m_scratch_outline, false, PathStroke::from(stroke, StrokeKind::Middle),
                               Color::TRANSPARENT, m_feathering, tessellator::fan(), out);
}

void Tessellator::paint_points(std::span<const Point> points, bool closed, Color fill, const PathStroke& stroke,
                               Mesh& out) {
    // The points must not come from m_scratch_outline itself, which is emptied first. Callers pass
    // the shape's own points or the curve buffers.
    m_scratch_outline.clear();
    if (closed) {
        m_scratch_outline.push_loop(points);
    } else {
        m_scratch_outline.push_polyline(points);
        fill = Color::TRANSPARENT;  // an open outline is never filled
    }
    tessellator::paint_outline(m_scratch_outline, closed, stroke, fill, m_feathering, tessellator::fan(), out);
}

void Tessellator::tessellate_path(const PathShape& path, Mesh& out) {
    if (skip_with_warning(path.points.size() < 2, "a path with fewer than two points")) return;
    if (skip_with_warning(std::any_of(path.points.begin(), path.points.end(), has_nan),
                          "a path with a NaN coordinate")) {
        return;
    }
    if (m_options.coarse_tessellation_culling) {
        // A path with neither fill nor visible stroke keeps the empty box, so it is culled by the
        // same test as one outside the clip rectangle.
        Rectangle box = Rectangle::nothing();
        if (!path.fill.is_transparent() || path.stroke.is_visible()) {
            box = point_bounds(path.points).expand(path.stroke.width / 2);
        }
        if (!m_clip_rect.intersects(box)) return;
    }
    paint_points(path.points, path.closed, path.fill, path.stroke, out);
}

void Tessellator::tessellate_quadratic(const QuadraticBezierShape& curve, Mesh& out) {
    if (skip_with_warning(std::any_of(curve.points.begin(), curve.points.end(), has_nan),
                          "a quadratic curve with a NaN coordinate")) {
        return;
    }
    if (m_options.coarse_tessellation_culling) {
        // Checked before flattening, so that an invisible curve costs no subdivision.
        if (curve.fill.is_transparent() && !curve.stroke.is_visible()) return;
        if (!m_clip_rect.intersects(curve.bounds().expand(curve.stroke.width / 2))) return;
    }
    curve.flatten_into(m_options.bezier_tolerance, m_curve_points);
    // A single point has no segment to draw.
    if (m_curve_points.size() < 2) return;
    paint_points(m_curve_points, curve.closed, curve.fill, curve.stroke, out);
}

void Tessellator::tessellate_cubic(const CubicBezierShape& curve, Mesh& out) {
    if (skip_with_warning(std::any_of(curve.points.begin(), curve.points.end(), has_nan),
                          "a cubic curve with a NaN coordinate")) {
        return;
    }
    if (m_options.coarse_tessellation_culling) {
        if (curve.fill.is_transparent() && !curve.stroke.is_visible()) return;
        if (!m_clip_rect.intersects(curve.bounds().expand(curve.stroke.width / 2))) return;
    }
    // Each piece of a closed cubic is filled as a polygon of its own.
    curve.flatten_parts_into(m_options.bezier_tolerance, m_options.epsilon, m_curve_points, m_curve_points_after);
    // The curve arrives in up to two pieces; a buffer with fewer than two points is passed over.
    // Both buffers are members, so their capacity carries over to the next curve.
    for (const std::vector<Point>* points : {&m_curve_points, &m_curve_points_after}) {
        if (points->size() < 2) continue;
        paint_points(*points, curve.closed, curve.fill, curve.stroke, out);
    }
}

// [SECTION] CIRCLES AND ELLIPSES

void Tessellator::paint_closed_with_outside_stroke(Color fill, const Stroke& stroke, Mesh& out) {
    // Works on whatever m_scratch_outline holds, so the caller must have filled it with the closed
    // edge of the fill first. A stroke without width or colour is passed on with width 0, which
    // leaves the fill alone.
    const float w = stroke.width;
    PathStroke path_stroke{w <= 0 || stroke.color.is_transparent() ? 0.0f : w,
                           ColorMode::solid(w <= 0 ? Color::TRANSPARENT : stroke.color), StrokeKind::Outside};
    tessellator::paint_outline(m_scratch_outline, true, path_stroke, fill, m_feathering, tessellator::fan(), out);
}

void Tessellator::tessellate_circle(const CircleShape& circle, Mesh& out) {
    const float r = circle.radius;
    if (skip_with_warning(has_nan(circle.center) || std::isnan(r), "a circle with a NaN coordinate")) return;
    if (skip_with_warning(r <= 0, "a circle without a positive radius")) return;
    const float w = circle.stroke.width;
    // The centre is tested against a clip rectangle grown by the outer radius. Near the corners
    // this keeps some circles that don't quite reach the clip.
    if (m_options.coarse_tessellation_culling && !m_clip_rect.expand(r + w).contains(circle.center)) return;

    Color fill = circle.fill;
    if (m_options.prerasterized_discs && !fill.is_transparent() && !m_prepared_discs.empty()) {
        const float ppp = m_pixels_per_point;
        // Takes the first disc that is large enough, so the list has to be in ascending order of
        // radius for this to be the smallest fit. A circle of radius 10 at 2 pixels per point
        // needs a disc of at least 23.8.
        auto disc = std::find_if(m_prepared_discs.begin(), m_prepared_discs.end(),
                                 [&](const PreparedDisc& d) { return d.r >= DISC_RADIUS_FACTOR * r * ppp; });
        if (disc != m_prepared_discs.end()) {
            // The disc's bitmap has a margin around its radius; scale the quad to match.
            const float half = r * ppp * disc->w / (ppp * disc->r) * 0.5f;
            const Point c = circle.center;
            out.add_rect_with_uv({{c.x - half, c.y - half}, {c.x + half, c.y + half}}, disc->uv, fill);
            if (circle.stroke.is_empty()) return;
            // The quad already painted the fill; the outline below adds just the stroke.
            fill = Color::TRANSPARENT;
        }
    }
    m_scratch_outline.clear();
    m_scratch_outline.push_circle(circle.center, r);
    paint_closed_with_outside_stroke(fill, circle.stroke, out);
}

void Tessellator::tessellate_ellipse(const EllipseShape& ellipse, Mesh& out) {
    const float rx = ellipse.radius.x;
    const float ry = ellipse.radius.y;
    const Point c = ellipse.center;
    if (skip_with_warning(has_nan(c) || std::isnan(rx) || std::isnan(ry), "an ellipse with a NaN coordinate")) {
        return;
    }
    if (skip_with_warning(rx <= 0 || ry <= 0, "an ellipse without positive radii")) return;
    const float w = ellipse.stroke.width;
    if (m_options.coarse_tessellation_culling) {
        const Rectangle& clip = m_clip_rect;
        if (!(c.y <= clip.max.y + (ry + w) && c.y >= clip.min.y - (ry + w) && c.x >= clip.min.x - (rx + w) &&
              c.x <= clip.max.x + (rx + w))) {
            return;
        }
    }
    // Points per quarter grow with the size in pixels; eased so that flat ellipses get
    // more points near their narrow ends.
    uint32_t per_quarter = std::max(saturating_cast<uint32_t>(std::max(rx, ry) * m_pixels_per_point) >> 4, 8u);
    // Equal radii give 0.5, and the formula for theta reduces to even steps. For rx = 4 * ry it is
    // 0.125, and t = 0.5 maps to 0.3125 of the quarter, crowding points towards the x end. For ry
    // = 2 * rx it is 1 and maps to 0.75, towards the y end.
    const float ease = std::min(1.0f, ry / rx * 0.5f);
    std::vector<Vector>& quarter = m_quarter_scratch;
    quarter.clear();
    // Both ends of the quarter are left out, because the four axis points are added exactly below.
    // That makes 4 * (per_quarter - 1) + 4 points, which matches the reserve.
    for (uint32_t i = 1; i < per_quarter; ++i) {
        float t = static_cast<float>(i) / static_cast<float>(per_quarter);
        float theta = (2 * (t - t * t) * ease + t * t) * 1.5707964f;
        quarter.push_back({std::cos(theta) * rx, std::sin(theta) * ry});
    }
    std::vector<Point>& points = m_scratch_points;
    points.clear();
    points.reserve(4 * size_t{per_quarter});
    points.push_back({c.x + rx, c.y});
    for (const Vector& q : quarter) points.push_back({c.x + q.x, c.y + q.y});
    points.push_back({c.x, c.y + ry});
    // Every second quarter is mirrored and walked backwards, so the angle keeps increasing round
    // the whole loop. Walked forwards, the outline would jump and cross itself.
    for (auto q = quarter.rbegin(); q != quarter.rend(); ++q) points.push_back({c.x - q->x, c.y + q->y});
    points.push_back({c.x - rx, c.y});
    for (const Vector& q : quarter) points.push_back({c.x - q.x, c.y - q.y});
    points.push_back({c.x, c.y - ry});
    for (auto q = quarter.rbegin(); q != quarter.rend(); ++q) points.push_back({c.x + q->x, c.y - q->y});

    if (ellipse.angle != 0) rotate_about(points, c, ellipse.angle);
    m_scratch_outline.clear();
    m_scratch_outline.push_loop(points);
    paint_closed_with_outside_stroke(ellipse.fill, ellipse.stroke, out);
}

// [SECTION] RECTANGLES

void Tessellator::tessellate_rect(const RectShape& shape, Mesh& out) {
    if (skip_with_warning(has_nan(shape.rect.min) || has_nan(shape.rect.max), "a rectangle with a NaN coordinate")) {
        return;
    }
    if (m_options.coarse_tessellation_culling && !m_clip_rect.intersects(shape.visual_bounds())) return;

    Rectangle rect = shape.rect;
    rect.min.x = std::max(rect.min.x, -MAX_RECT_COORDINATE);
    rect.min.y = std::max(rect.min.y, -MAX_RECT_COORDINATE);
    rect.max.x = std::min(rect.max.x, MAX_RECT_COORDINATE);
    rect.max.y = std::min(rect.max.y, MAX_RECT_COORDINATE);
    Color fill = shape.fill;
    Stroke stroke = shape.stroke;
    const StrokeKind kind = shape.stroke_kind;
    // How far the stroke reaches beyond the rectangle: a width of 4 gives 0, 2 or 4 for Inside,
    // Middle and Outside.
    auto outset_of = [kind](float width) {
        switch (kind) {
            case StrokeKind::Inside: return 0.0f;
            case StrokeKind::Middle: return width * 0.5f;
            case StrokeKind::Outside: return width;
        }
        return 0.0f;
    };

    // A stroke that covers the whole rectangle is drawn as a filled rectangle.
    if (!stroke.is_empty()) {
        Rectangle outer = rect.expand(outset_of(stroke.width));
        // True when the two sides of the stroke leave no real interior. A 10 by 10 rectangle with
        // an Inside stroke of 5 and a fringe of 1 has 0.5 + 10 >= 10 and turns into a solid square
        // in the stroke's colour.
        if (m_feathering * 0.5f + 2 * stroke.width >= outer.min_side()) {
            rect = outer;
            fill = stroke.color;
            stroke = {};
        }
    }
    // Rectangles thinner than the fringe are drawn as lines.
    if (shape.angle == 0 && stroke.is_empty() && out.texture == TextureId{}) {
        // A width of zero or less also ends up here and draws nothing, as tessellate_line_segment
        // returns at once for such strokes.
        if (2 * m_feathering >= rect.width()) {
            float x = (rect.min.x + rect.max.x) / 2;
            tessellate_line_segment({x, rect.min.y}, {x, rect.max.y}, {rect.width(), fill}, out);
            return;
        }
        if (2 * m_feathering >= rect.height()) {
            float y = (rect.min.y + rect.max.y) / 2;
            tessellate_line_segment({rect.min.x, y}, {rect.max.x, y}, {rect.height(), fill}, out);
            return;
        }
    }
    const float w = stroke.width;
    const float ppp = m_pixels_per_point;
    // A setting on the shape itself wins over the general option.
    if (shape.round_to_pixels.value_or(m_options.round_rects_to_pixels)) {
        // A Middle stroke of odd pixel width has to be centred on pixel centres for its two edges
        // to fall on pixel borders: width 1 around 3.5 covers 3 to 4. Inside and Outside strokes
        // start at the rectangle's edge, so there the edge itself is snapped.
        bool on_centres = kind == StrokeKind::Middle && w > 0 && (w <= 1 / ppp || frac(ppp * w * 0.5f + 0.25f) > 0.5f);
        auto snap = [&](float v) {
            return on_centres ? (round_half_away(v * ppp - 0.5f) + 0.5f) / ppp : round_half_away(v * ppp) / ppp;
        };
        rect = {{snap(rect.min.x), snap(rect.min.y)}, {snap(rect.max.x), snap(rect.max.y)}};
    }

    std::array<float, 4> radii{static_cast<float>(shape.corner_radius.nw), static_cast<float>(shape.corner_radius.ne),
                               static_cast<float>(shape.corner_radius.sw), static_cast<float>(shape.corner_radius.se)};
    float feathering = m_feathering;
    if (shape.blur_width > m_feathering) {
        // Blur is drawn as a wider fringe, and it has to leave a sliver of the shorter side free.
        // A 10 by 40 rectangle without a stroke and with a blur of 20 gets 9.9, and its radii grow
        // by 4.95.
        float blur = std::min(shape.blur_width, rect.min_side() - 0.1f - 2 * w);
        if (std::isnan(blur)) blur = shape.blur_width;
        // The limit goes negative on very thin rectangles.
        blur = std::max(blur, 0.0f);
        feathering = std::max(feathering, blur);
        for (float& r : radii) r = std::max(r + blur * 0.5f, 0.0f);
    }
    // Taken after the blur but before the outset: corners the blur has rounded stay round, while a
    // square corner must not become round just because the stroke moved the outline outwards.
    const std::array<float, 4> unrounded = radii;

    // The outline is the outer edge; the stroke is always drawn inside it.
    if (kind != StrokeKind::Inside) {
        float outset = outset_of(w);
        rect = rect.expand(outset);
        for (float& r : radii) r = std::max(r + outset, 0.0f);
    }
    const float half_side = rect.min_side() / 2;
    for (size_t i = 0; i < 4; ++i) {
        if (unrounded[i] == 0) {
            radii[i] = 0;
        } else {
            // The lower bound of w + 0.1 keeps the radius above the stroke width, so the stroke's
            // inner edge is still curved: radius 2 with an Inside stroke of 4 becomes 4.1. The
            // half side is applied after it and wins, so two corners never overlap.
            radii[i] = std::max(std::min(std::max(radii[i] + 0.4f, 0.1f + w), half_side), 0.0f);
        }
    }

    // The fill's inner edge sits half the fringe in, a stroke's its width further.
    tessellator::rounded_rect_outline(m_scratch_points, rect, radii, w + feathering / 2);
    if (shape.angle != 0) rotate_about(m_scratch_points, rect.center(), shape.angle);
    m_scratch_outline.clear();
    m_scratch_outline.push_loop(m_scratch_points);
    PathStroke path_stroke{w > 0 && !stroke.color.is_transparent() ? w : 0.0f,
                           ColorMode::solid(w > 0 ? stroke.color : Color::TRANSPARENT), StrokeKind::Inside};

    if (!shape.brush) {
        tessellator::paint_outline(m_scratch_outline, true, path_stroke, fill, feathering, tessellator::fan(), out);
        return;
    }
    // The textured fill needs an interior that the stroke doesn't cover. The check also means that
    // fill_rect_with_brush doesn't divide by a zero width or height.
    bool room_inside = rect.min.x + w < rect.max.x - w && rect.min.y + w < rect.max.y - w;
    if (room_inside && !fill.is_transparent()) fill_rect_with_brush(*shape.brush, rect, fill, feathering, out);
    // Painted after the fill so that the stroke lies on top of the texture's edge.
    if (path_stroke.is_visible()) {
        tessellator::paint_outline(m_scratch_outline, true, path_stroke, Color::TRANSPARENT, feathering,
                                   tessellator::fan(), out);
    }
}

void Tessellator::fill_rect_with_brush(const Brush& brush, const Rectangle& outer, Color fill, float feathering,
                                       Mesh& out) {
    // A mesh has one texture, and the first brush drawn into an empty mesh sets it.
    // tessellate_clipped merges by texture, so the mismatch below points to a caller that bypassed
    // that grouping.
    if (out.is_empty()) {
        out.texture = brush.texture;
    } else if (out.texture != brush.texture) {
        programmer_error("Mixing different `texture_id` in the same ");
    }
    const Rectangle& uv = brush.uv;
    const Vector size = outer.size();
    // Maps the rectangle linearly onto the brush's uv area. Points of the outer fringe lie beyond
    // the rectangle and are extrapolated: with x from 0 to 100 and uv from 0 to 1, x = 25 gives
    // 0.25 and x = -0.5 gives -0.005.
    auto uv_at = [&](Point p) -> Point {
        return {uv.min.x + (p.x - outer.min.x) / size.x * (uv.max.x - uv.min.x),
                uv.min.y + (p.y - outer.min.y) / size.y * (uv.max.y - uv.min.y)};
    };
    Outline& outline = m_scratch_outline;
    auto n = static_cast<uint32_t>(outline.size());
    uint32_t base = out.vertex_count();
    if (feathering > 0) {
        // The shoelace sum, twice the signed area. Its sign tells the winding, which must be
        // positive for subtracting the normal to lead inwards. Doubles limit the rounding loss
        // when large coordinates nearly cancel.
        double area = 0;
        Point previous = outline.points().back().pos;
        for (const OutlinePoint& p : outline.points()) {
            area += static_cast<double>(previous.x) * p.pos.y - static_cast<double>(p.pos.x) * previous.y;
            previous = p.pos;
        }
        if (area < 0) outline.reverse_winding();
        // The fill takes n - 2 triangles and the fringe 2 * n, together 9 * n - 6 indices.
        out.reserve_indices(9 * size_t{n});
        out.reserve_vertices(2 * size_t{n});
        const float half = feathering / 2;
        for (const OutlinePoint& p : outline.points()) {
            Point inner = p.pos - p.normal * half;
            Point outer_pos = p.pos + p.normal * half;
            // Vertices alternate, so point i has its inner vertex at base + 2 * i and its outer
            // one right after. The index arithmetic below relies on this. The outer vertex is
            // transparent, which makes the edge fade out.
            out.vertices.push_back({inner, uv_at(inner), fill});
            out.vertices.push_back({outer_pos, uv_at(outer_pos), Color::TRANSPARENT});
        }
        // Fans out from the first inner vertex, which works because a rounded rectangle is convex.
        for (uint32_t k = 1; k + 1 < n; ++k) out.add_triangle(base + 2 * k, base, base + 2 * (k + 1));
        for (uint32_t i = 0; i < n; ++i) {
            // Starting with the last point as predecessor closes the fringe between the end and
            // the start of the loop.
            uint32_t previous_index = i == 0 ? n - 1 : i - 1;
            uint32_t inner_i = base + 2 * i;
            uint32_t inner_p = base + 2 * previous_index;
            out.add_triangle(inner_i, inner_p, inner_p + 1);
            out.add_triangle(inner_p + 1, inner_i + 1, inner_i);
        }
    } else {
        out.reserve_vertices(n);
        for (const OutlinePoint& p : outline.points()) out.vertices.push_back({p.pos, uv_at(p.pos), fill});
        for (uint32_t k = 1; k + 1 < n; ++k) out.add_triangle(base, base + k, base + k + 1);
    }
}

// [SECTION] BANDS

void Tessellator::tessellate_band(const BandShape& band, Mesh& out) {
    if (m_options.coarse_tessellation_culling && !m_clip_rect.intersects(band.visual_bounds())) return;
    if (!std::isfinite(band.angle)) return;
    const float sin_a = std::sin(band.angle);
    const float cos_a = std::cos(band.angle);
    const float w = band.stroke.width;
    const Color c = band.stroke.color;

    // Shrink each section by the stroke's inset so the Outside stroke lands where the kind says.
    float inset = 0;
    // The stroke is always drawn outwards from the outline, so the section is narrowed to make
    // room for it. With a section from 0 to 10 and an Inside stroke of 2, the outline runs at 2
    // and 8, and the stroke fills up to 0 and 10 again.
    if (band.stroke_kind == StrokeKind::Inside) inset = w;
    if (band.stroke_kind == StrokeKind::Middle) inset = w / 2;
    const float shrink = 2 * inset;
    const PathStroke stroke{w > 0 && !c.is_transparent() ? w : 0.0f, ColorMode::solid(w > 0 ? c : Color::TRANSPARENT),
                            StrokeKind::Outside};

    size_t cursor = 0;
    // next_run moves the cursor on, and each run becomes a closed outline of its own, so gaps
    // between runs stay open.
    while (auto run = band.next_run(cursor)) {
        std::vector<Point>& points = m_scratch_points;
        points.clear();
        points.reserve(2 * run->size());
        // A section narrower than the inset collapses onto its midline instead of turning inside
        // out.
        auto half_of = [shrink](const BandSample& s) { return std::max(s.max - s.min - shrink, 0.0f) / 2; };
        for (const BandSample& s : *run) {
            float mid = (s.min + s.max) / 2;
            points.push_back(BandShape::frame_point(s.along, mid - half_of(s), sin_a, cos_a));
        }
        // The min edge was laid down forwards and the max edge follows backwards, so the points
        // form one loop. In a run of m samples, sample i owns points i and 2 * m - 1 - i.
        for (auto s = run->rbegin(); s != run->rend(); ++s) {
            float mid = (s->min + s->max) / 2;
            points.push_back(BandShape::frame_point(s->along, mid + half_of(*s), sin_a, cos_a));
        }
        m_scratch_outline.clear();
        m_scratch_outline.push_loop(points);
        tessellator::band_triangulator triangulator{*run, m_feathering};
        tessellator::paint_outline(m_scratch_outline, true, stroke, band.fill, m_feathering,
                                   FillTriangulator(triangulator), out);
    }
}

// [SECTION] TEXT

void Tessellator::tessellate_text(const TextShape& text, Mesh& out) {
    const text::Galley* galley = text.galley.get();
    // Written as a negated comparison so that a NaN opacity is rejected too.
    if (!galley || !galley->request || galley->request->spans.empty() || !(text.opacity_factor > 0)) return;
    const float ppp = m_pixels_per_point;
    // A mismatch is only reported; the text is still drawn from the old layout.
    if (!(galley->pixels_per_point == ppp)) {
        log::warn(LOG_TARGET,
                  "kestrine: WARNING: pixels_per_point (dpi scale) have changed between text layout and tessellation. "
                  "You must recreate your text shapes if pixels_per_point changes.");
    }
    Vector g = text.position.to_vector();
    // Snaps the position of the whole text, so the spacing within it is unchanged. At 2 pixels per
    // point, 10.3 becomes 21 / 2 = 10.5.
    if (m_options.round_text_to_pixels) g = {round_half_away(g.x * ppp) / ppp, round_half_away(g.y * ppp) / ppp};
    // A long galley whose rows can be found by their height: only the rows in the clip
    // rectangle are visited (and room made for them alone).
    size_t first_row = 0;
    size_t end_row = galley->rows.size();
    // Needs unrotated text, since the row lookup works on heights within the galley.
    const bool by_height = m_options.coarse_tessellation_culling && text.angle == 0 && galley->has_row_index() &&
                           std::isfinite(galley->row_ink_overhang);
    if (by_height) {
        const float reach = galley->row_ink_overhang + 1;
        // Subtracting g.y brings the clip rectangle into the galley's coordinates. The reach
        // allows for ink that sticks out of its row, plus one unit to spare. Rows found this way
        // are still tested one by one in the loop.
        first_row = galley->first_row_reaching(m_clip_rect.min.y - g.y - reach);
        end_row = galley->first_row_reaching(m_clip_rect.max.y - g.y + reach);
        // One row more is included, without running past the end.
        end_row = std::min(galley->rows.size(), end_row + 1);
    } else {
        out.reserve_vertices(galley->vertex_count);
        out.reserve_indices(galley->index_count);
    }
    // Glyph uvs are stored in texels, so u = 256 in a texture 1024 wide becomes 0.25.
    const Point uv_scale{1.0f / static_cast<float>(m_font_texture_size[0]),
                         1.0f / static_cast<float>(m_font_texture_size[1])};
    const float angle = text.angle;
    const float sin_a = std::sin(angle), cos_a = std::cos(angle);
    // Turns about the origin. As the text position is added afterwards, the text pivots on that
    // position.
    auto rotate = [&](Point p) { return Point{cos_a * p.x - sin_a * p.y, sin_a * p.x + cos_a * p.y}; };
    const float opacity = text.opacity_factor;
    const bool underline = !(text.underline.width == 0 && text.underline.color.is_transparent());

    for (size_t k = first_row; k < end_row; ++k) {
        const text::RowPlacement& placed = galley->rows[k];
        const text::GalleyRow& row = *placed.row;
        const Mesh& mesh = row.mesh;
        if (mesh.is_empty()) continue;
        // Row vertices are relative to the row's origin, so the origin is rotated with them before
        // the position is added.
        const Point offset = (angle == 0 ? placed.origin : rotate(placed.origin)) + g;
        Rectangle box = angle == 0 ? row.ink_bounds : row.ink_bounds.rotated_bounds(angle, Point{0, 0});
        box = box.translate(offset.to_vector());
        if (m_options.coarse_tessellation_culling && !(m_clip_rect.min.x <= box.max.x && box.min.x <= m_clip_rect.max.x &&
                                                        m_clip_rect.min.y <= box.max.y && box.min.y <= m_clip_rect.max.y)) {
            continue;
        }
        // Row indices count from zero, so the base has to be read before any of the row's vertices
        // are appended.
        const uint32_t base = out.vertex_count();
        for (uint32_t index : mesh.indices) out.indices.push_back(index + base);
        const uint32_t glyph_start = row.glyph_vertices.start, glyph_end = row.glyph_vertices.end;
        // Worked out once per row, so that rows without colour glyphs skip the search for each
        // vertex.
        const bool any_colour_glyph =
            std::any_of(row.glyphs.begin(), row.glyphs.end(), [](const text::PlacedGlyph& pg) { return pg.colour_image; });
        for (uint32_t i = 0; i < mesh.vertices.size(); ++i) {
            const Vertex& v = mesh.vertices[i];
            Color c = v.color;
            const bool in_glyphs = glyph_start <= i && i < glyph_end;
            // An override recolours the glyphs alone; the row's other vertices keep their colour.
            // The fallback for placeholder colours applies only when no override is set.
            if (text.override_text_color) {
                if (in_glyphs) c = *text.override_text_color;
            } else if (c == Color::PLACEHOLDER) {
                c = text.fallback_color;
            }
            if (any_colour_glyph && in_glyphs) {
                // Finds the first glyph that starts after vertex i; the one before it owns the
                // vertex. This needs glyphs sorted by first_vertex: with starts 0, 4 and 8, vertex
                // 5 stops at 8 and belongs to the glyph at 4.
                auto it = std::upper_bound(row.glyphs.begin(), row.glyphs.end(), i,
                                           [](uint32_t idx, const text::PlacedGlyph& pg) { return idx < pg.first_vertex; });
                if (it != row.glyphs.begin()) {
                    const text::PlacedGlyph& pg = *std::prev(it);
                    // Equal channels tint the image with plain white at the text's alpha, so it
                    // keeps its own colours but fades along with the text.
                    if (pg.colour_image && pg.has_image()) c = {c.a, c.a, c.a, c.a};
                }
            }
            // Comes last so that overrides, fallbacks and colour images all fade alike.
            if (opacity < 1) c = c.scaled(opacity);
            Point pos = (angle == 0 ? v.pos : rotate(v.pos)) + offset.to_vector();
            out.vertices.push_back({pos, {v.uv.x * uv_scale.x, v.uv.y * uv_scale.y}, c});
        }
        if (underline) {
            // Each visible row gets its own line along the bottom of its ink box, drawn over the
            // glyphs.
            tessellate_line_segment({box.min.x, box.max.y}, {box.max.x, box.max.y}, text.underline, out);
        }
    }
}

}  // namespace kestrine
