#pragma once
// Turns a frame's clipped shapes into clipped triangle meshes for the renderer.

#include <vector>

#include "kestrine/src/image.hpp"
#include "kestrine/src/outline.hpp"
#include "kestrine/src/prepared_disc.hpp"
#include "kestrine/src/shape.hpp"

namespace kestrine {

// Built fresh for each frame and used on one thread.
class Tessellator {
public:
    // font_texture_size: the font atlas in texels; prepared_discs in increasing radius.
    Tessellator(float pixels_per_point, TessellationOptions options, ImageSize font_texture_size,
                std::vector<PreparedDisc> prepared_discs);

    // Clipped shapes in paint order -> primitives in paint order; consecutive shapes with
    // the same clip rectangle and texture share one mesh.
    std::vector<ClipPrimitive> tessellate_shapes(std::vector<ClipShape> shapes);
    // Appends to the list or to its last mesh.
    void tessellate_clipped_shape(const ClipShape& clipped, std::vector<ClipPrimitive>& out);
    // Appends one shape's triangles (in its own coordinates) to the mesh.
    void tessellate_shape(const Shape& shape, Mesh& out);

    void tessellate_rect(const RectShape& rect, Mesh& out);
    void tessellate_circle(const CircleShape& circle, Mesh& out);
    void tessellate_ellipse(const EllipseShape& ellipse, Mesh& out);
    void tessellate_line_segment(Point a, Point b, const Stroke& stroke, Mesh& out);
    void tessellate_path(const PathShape& path, Mesh& out);
    void tessellate_quadratic(const QuadraticBezierShape& curve, Mesh& out);
    void tessellate_cubic(const CubicBezierShape& curve, Mesh& out);
    void tessellate_band(const BandShape& band, Mesh& out);
    void tessellate_text(const TextShape& text, Mesh& out);

    // The clip rectangle of the shape being tessellated, in its own coordinates.
    void set_clip_rect(const Rectangle& clip) { m_clip_rect = clip; }
    const Rectangle& clip_rect() const { return m_clip_rect; }
    // Fringe width in points.
    float feathering() const { return m_feathering; }
    float pixels_per_point() const { return m_pixels_per_point; }
    const TessellationOptions& options() const { return m_options; }

private:
    void tessellate_clipped(const Rectangle& clip, const Shape& shape, const ScaleTranslate& transform,
                            std::vector<ClipPrimitive>& out);
    // Paints the scratch outline as a closed circle-like shape with an Outside stroke.
    void paint_closed_with_outside_stroke(Color fill, const Stroke& stroke, Mesh& out);
    void paint_points(std::span<const Point> points, bool closed, Color fill, const PathStroke& stroke, Mesh& out);
    void fill_rect_with_brush(const Brush& brush, const Rectangle& outer, Color fill, float feathering, Mesh& out);

    TessellationOptions m_options;
    float m_pixels_per_point;
    float m_feathering;
    ImageSize m_font_texture_size;
    std::vector<PreparedDisc> m_prepared_discs;
    Rectangle m_clip_rect = Rectangle::everything();
    std::vector<Point> m_scratch_points;
    std::vector<Vector> m_quarter_scratch;
    std::vector<Point> m_curve_points;        // a flattened curve, or its part before the chord crossing
    std::vector<Point> m_curve_points_after;  // a closed cubic's part after the crossing
    Outline m_scratch_outline;
};

}  // namespace kestrine
