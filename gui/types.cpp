/*
 * Supplies the colour, rectangle, alignment and hashing arithmetic behind the toolkit's basic
 * types, as functions that keep no state between calls.
 */
#include "gui/types.hpp"

#include <algorithm>
#include <cstring>

namespace gui {

Color color_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // The product is computed as int, so it cannot overflow, and adding 127 rounds to nearest: 200
    // at alpha 128 gives 25727 / 255, which is 100.
    auto mul = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
    return {mul(r), mul(g), mul(b), a};
}

Color gamma_multiply(Color c, float factor) {
    auto m = [factor](uint8_t v) {
        // Clamped before the cast, since a factor above 1 can leave the byte range: 200 times 1.5
        // is 300 and becomes 255.
        return static_cast<uint8_t>(std::clamp(std::round(v * factor), 0.0f, 255.0f));
    };
    return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

Color lerp_color(Color a, Color b, float t) {
    auto l = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::clamp(std::round(x + (y - x) * t), 0.0f, 255.0f));
    };
    return {l(a.r, b.r), l(a.g, b.g), l(a.b, b.b), l(a.a, b.a)};
}

Rect rect_from_center_size(Pos2 c, Vec2 s) { return {{c.x - s.x / 2, c.y - s.y / 2}, {c.x + s.x / 2, c.y + s.y / 2}}; }

Rect rect_from_two_pos(Pos2 a, Pos2 b) {
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

Rect intersect(const Rect& a, const Rect& b) {
    // Rectangles that do not overlap give a min past the max: spans 0 to 10 and 20 to 30 give 20
    // to 10. area() counts such a result as 0.
    return {{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)},
            {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y)}};
}

Rect union_rect(const Rect& a, const Rect& b) {
    return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)},
            {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

bool contains_rect(const Rect& o, const Rect& i) {
    return o.min.x <= i.min.x && o.min.y <= i.min.y && i.max.x <= o.max.x && i.max.y <= o.max.y;
}

Rect shrink2(const Rect& r, Vec2 a) { return {{r.min.x + a.x, r.min.y + a.y}, {r.max.x - a.x, r.max.y - a.y}}; }
Rect expand2(const Rect& r, Vec2 a) { return shrink2(r, -a); }

Rect round_rect_to_grid(const Rect& r) {
    // Edges are rounded rather than sizes, so rectangles that share an edge still share it
    // afterwards.
    return {{round_to_grid(r.min.x), round_to_grid(r.min.y)}, {round_to_grid(r.max.x), round_to_grid(r.max.y)}};
}

Rect shrink_by(const Rect& r, const Margin& m) {
    return {{r.min.x + m.left, r.min.y + m.top}, {r.max.x - m.right, r.max.y - m.bottom}};
}
Rect expand_by(const Rect& r, const Margin& m) {
    return {{r.min.x - m.left, r.min.y - m.top}, {r.max.x + m.right, r.max.y + m.bottom}};
}

float align_in(Align align, float min, float max, float size) {
    switch (align) {
        case Align::Min: return min;
        // A size of 30 in the span 0 to 100 starts at 35. A size larger than the span sticks out
        // equally on both sides.
        case Align::Center: return (min + max - size) / 2;
        case Align::Max: return max - size;
    }
    return min;
}

Rect Align2::align_size_within_rect(Vec2 size, const Rect& frame) const {
    float x = align_in(this->x, frame.min.x, frame.max.x, size.x);
    float y = align_in(this->y, frame.min.y, frame.max.y, size.y);
    return Rect::from_min_size({x, y}, size);
}

Rect Align2::anchor_size(Pos2 pos, Vec2 size) const {
    // With pos.x 100 and width 40, the left edge lands at 100, 80 or 60 for Min, Center and Max.
    float x = pos.x - (this->x == Align::Min ? 0 : this->x == Align::Center ? size.x / 2 : size.x);
    float y = pos.y - (this->y == Align::Min ? 0 : this->y == Align::Center ? size.y / 2 : size.y);
    return Rect::from_min_size({x, y}, size);
}

uint64_t hash_mix(uint64_t a, uint64_t b) {
    // The arguments are not interchangeable, so nesting ids in a different order gives different
    // hashes. Unsigned arithmetic wraps, which the mixing relies on.
    uint64_t x = a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

uint64_t hash_bytes(uint64_t seed, const void* data, size_t size) {
    // FNV-1a, then mixed with the seed.
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* p = static_cast<const unsigned char*>(data);
    // With size 0 the data is not read, and the starting value alone is mixed with the seed.
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return hash_mix(seed, h);
}

}  // namespace gui
