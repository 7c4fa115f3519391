#pragma once
// The drawing vocabulary: shapes the toolkit emits each frame, the clipped shapes it
// hands the tessellator and the clipped primitives the renderer receives.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kestrine/src/band.hpp"
#include "kestrine/src/bezier.hpp"
#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"
#include "kestrine/src/mesh.hpp"
#include "kestrine/src/path_stroke.hpp"
#include "kestrine/src/texture.hpp"

namespace kestrine::text {
struct Galley;  // laid-out text, owned by the text layout
}

namespace kestrine {

struct CircleShape {
    Point center;
    float radius = 0;
    Color fill;
    Stroke stroke;  // painted outside the radius
};

struct EllipseShape {
    Point center;
    Vector radius;  // x radius, y radius
    Color fill;
    Stroke stroke;  // painted outside the outline
    float angle = 0;  // rotation about the centre
};

struct PathShape {
    std::vector<Point> points;
    bool closed = false;
    Color fill;  // only closed paths are filled
    PathStroke stroke;
};

// A texture stretched over a rectangle: uv in normalised texture coordinates.
struct Brush {
    TextureId texture;
    Rectangle uv;
};

struct RectShape {
    Rectangle rect;  // the outline before the stroke kind is applied
    CornerRadius corner_radius;
    Color fill;  // with a brush, the tint of the texture
    Stroke stroke;
    StrokeKind stroke_kind = StrokeKind::Inside;
    std::optional<bool> round_to_pixels;  // unset: the tessellation option decides
    float blur_width = 0;  // soft edge width in points
    std::shared_ptr<const Brush> brush;
    float angle = 0;  // rotation about the rectangle's centre

    // Box of what the shape paints, or the empty rectangle when it paints nothing.
    Rectangle visual_bounds() const;
};

struct TextShape {
    Point position;  // where the galley's origin goes
    std::shared_ptr<const text::Galley> galley;  // copied before a change while shared
    Stroke underline;  // drawn under every row unless width 0 with the transparent colour
    Color fallback_color;  // replaces Color::PLACEHOLDER in the galley's vertices
    std::optional<Color> override_text_color;  // replaces the colour of glyph vertices
    float opacity_factor = 1;  // 0 or less draws nothing
    float angle = 0;  // rotation about pos
};

// What a paint callback carries; the renderer subclasses it and recognises its own.
struct PaintCallbackObject {
    virtual ~PaintCallbackObject() = default;
};

// The renderer paints this rectangle itself; the library only carries the callback.
struct PaintCallback {
    Rectangle rect;
    std::shared_ptr<const PaintCallbackObject> callback;
};

enum class ShapeKind : uint8_t {
    Noop = 0,
    Group = 1,
    Circle = 2,
    Ellipse = 3,
    LineSegment = 4,
    Path = 5,
    Band = 6,
    Rect = 7,
    Text = 8,
    Mesh = 9,
    QuadraticBezier = 10,
    CubicBezier = 11,
    Callback = 12,
};

struct Shape {
    struct Noop {};
    struct Group {
        std::vector<Shape> shapes;
    };
    struct LineSegment {
        std::array<Point, 2> points;
        Stroke stroke;
    };
    // Shared; copied before a change while another holder has it. `offset` moves every
    // vertex, so a ready mesh is placed without copying it.
    struct Mesh {
        std::shared_ptr<kestrine::Mesh> mesh;
        Vector offset;
    };

    // Alternatives in kind order.
    using Variant = std::variant<Noop, Group, CircleShape, EllipseShape, LineSegment, PathShape, BandShape,
                                 RectShape, TextShape, Mesh, QuadraticBezierShape, CubicBezierShape,
                                 PaintCallback>;
    Variant value;

    Shape() = default;
    template <typename T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::decay_t<T>, Shape>)
    Shape(T&& v) : value(std::forward<T>(v)) {}

    ShapeKind kind() const { return static_cast<ShapeKind>(value.index()); }

    static Shape noop() { return Noop{}; }
    static Shape group(std::vector<Shape> shapes) { return Group{std::move(shapes)}; }
    static Shape line_segment(Point a, Point b, Stroke stroke) { return LineSegment{{a, b}, stroke}; }
    static Shape mesh(kestrine::Mesh mesh) { return Mesh{std::make_shared<kestrine::Mesh>(std::move(mesh))}; }
    // A mesh holding one textured rectangle (indices 0, 1, 2, 2, 1, 3).
    static Shape textured_rect(TextureId texture, const Rectangle& rect, const Rectangle& uv, Color tint);

    // Scales and translates the shape in place: points map to p * scale + translation,
    // lengths to length * scale. A pure translation of text or a mesh moves only its
    // position, so shared galleys and meshes stay shared.
    void transform(const ScaleTranslate& transform);
    void translate(Vector delta) { transform(ScaleTranslate{1, delta}); }

    // Band bounds as the tessellator culls them.
    static Rectangle band_visual_bounds(const BandShape& band) { return band.visual_bounds(); }
    // Moves and scales a text shape, copying its shared galley first when it is scaled.
    static void scale_text(TextShape& text, float scale, Vector translation);
};

// A shape with its clip rectangle and layer transform, as the toolkit hands it over.
struct ClipShape {
    Rectangle clip_rect;  // points
    Shape shape;
    ScaleTranslate transform;
};

// A clip rectangle with a mesh or a paint callback, as the renderer receives it.
struct ClipPrimitive {
    Rectangle clip_rect;
    std::variant<Mesh, PaintCallback> primitive;

    const Mesh* mesh() const { return std::get_if<Mesh>(&primitive); }
    Mesh* mesh() { return std::get_if<Mesh>(&primitive); }
    const PaintCallback* callback() const { return std::get_if<PaintCallback>(&primitive); }
};

}  // namespace kestrine
