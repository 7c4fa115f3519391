#pragma once
// Colours (sRGB bytes with premultiplied alpha), strokes and corner radii.

#include <cstdint>

namespace kestrine {

struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    static const Color TRANSPARENT;
    static const Color WHITE;
    static const Color BLACK;
    // Written by text layout into glyph vertices that have no colour of their own;
    // text tessellation swaps in the shape's fallback colour.
    static const Color PLACEHOLDER;

    friend constexpr bool operator==(Color, Color) = default;
    constexpr bool is_transparent() const { return r == 0 && g == 0 && b == 0 && a == 0; }
    // Every channel c becomes trunc(clamp(c * t + 0.5, 0, 255)).
    Color scaled(float t) const;
};

inline constexpr Color Color::TRANSPARENT{0, 0, 0, 0};
inline constexpr Color Color::WHITE{255, 255, 255, 255};
inline constexpr Color Color::BLACK{0, 0, 0, 255};
inline constexpr Color Color::PLACEHOLDER{64, 254, 0, 128};

struct Stroke {
    float width = 0;  // points
    Color color;

    friend constexpr bool operator==(const Stroke&, const Stroke&) = default;
    // Nothing to draw: no width or a transparent colour.
    constexpr bool is_empty() const { return width <= 0 || color.is_transparent(); }
};

// Where a stroke lies relative to the outline it follows.
enum class StrokeKind : uint8_t { Inside = 0, Middle = 1, Outside = 2 };

// Per-corner rounding in whole points.
struct CornerRadius {
    uint8_t nw = 0;
    uint8_t ne = 0;
    uint8_t sw = 0;
    uint8_t se = 0;

    static constexpr CornerRadius same(uint8_t r) { return {r, r, r, r}; }
    friend constexpr bool operator==(CornerRadius, CornerRadius) = default;
};

}  // namespace kestrine
