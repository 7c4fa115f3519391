#pragma once
// Strokes of outlines: a width, a colour mode and where the stroke lies.

#include <functional>
#include <memory>
#include <variant>

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"

namespace kestrine {

struct ColorMode {
    // Colour from a position: (bounding box of the stroke, position) -> colour.
    using UvFunction = std::function<Color(const Rectangle&, Point)>;

    struct Solid {
        Color color;
    };
    struct UV {
        std::shared_ptr<const UvFunction> function;
    };

    std::variant<Solid, UV> mode = Solid{};

    static ColorMode solid(Color c) { return {Solid{c}}; }
    static ColorMode uv(std::shared_ptr<const UvFunction> f) { return {UV{std::move(f)}}; }

    bool is_uv() const { return std::holds_alternative<UV>(mode); }
    // Solid and all four bytes zero.
    bool is_transparent() const {
        auto* solid = std::get_if<Solid>(&mode);
        return solid && solid->color.is_transparent();
    }
};

struct PathStroke {
    float width = 0;  // points
    ColorMode color;
    StrokeKind kind = StrokeKind::Middle;

    static PathStroke none() { return {}; }
    static PathStroke from(const Stroke& stroke, StrokeKind kind = StrokeKind::Middle) {
        return {stroke.width, ColorMode::solid(stroke.color), kind};
    }
    // Positive width and a UV colour or a solid one that is not transparent.
    bool is_visible() const { return width > 0 && !color.is_transparent(); }
};

}  // namespace kestrine
