#pragma once
// Basic toolkit vocabulary: geometry aliases over kestrine, alignment, margins,
// shadows, ids, senses, layers and cursor icons.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"

namespace gui {

using Pos2 = kestrine::Point;
using Vec2 = kestrine::Vector;
using Rect = kestrine::Rectangle;
using Color = kestrine::Color;
using Stroke = kestrine::Stroke;
using CornerRadius = kestrine::CornerRadius;

inline constexpr Vec2 vec2(float x, float y) { return {x, y}; }
inline constexpr Pos2 pos2(float x, float y) { return {x, y}; }

// Straight-alpha colour in, premultiplied colour out.
Color color_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
inline constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
// Black with the given alpha, premultiplied.
inline constexpr Color black_alpha(uint8_t a) { return {0, 0, 0, a}; }
// Multiplies all four channels by `factor` (fading a premultiplied colour).
Color gamma_multiply(Color c, float factor);
// Straight interpolation between two premultiplied colours.
Color lerp_color(Color a, Color b, float t);

Rect rect_from_center_size(Pos2 center, Vec2 size);
Rect rect_from_two_pos(Pos2 a, Pos2 b);
Rect intersect(const Rect& a, const Rect& b);
Rect union_rect(const Rect& a, const Rect& b);
// Fully inside (inclusive).
bool contains_rect(const Rect& outer, const Rect& inner);
Rect shrink2(const Rect& r, Vec2 amount);
Rect expand2(const Rect& r, Vec2 amount);
inline float area(const Rect& r) { return std::max(0.0f, r.width()) * std::max(0.0f, r.height()); }
// Rounds to the 1/32-point grid the layout uses so sizes add up without drift.
inline float round_to_grid(float v) { return std::round(v * 32.0f) / 32.0f; }
Rect round_rect_to_grid(const Rect& r);

enum class Align : uint8_t { Min, Center, Max };

// Where a size of `size` goes inside the span [min, max] for this alignment.
float align_in(Align align, float min, float max, float size);

struct Align2 {
    Align x = Align::Min;
    Align y = Align::Min;

    static constexpr Align2 left_top() { return {Align::Min, Align::Min}; }
    static constexpr Align2 center_top() { return {Align::Center, Align::Min}; }
    static constexpr Align2 right_top() { return {Align::Max, Align::Min}; }
    static constexpr Align2 left_center() { return {Align::Min, Align::Center}; }
    static constexpr Align2 center_center() { return {Align::Center, Align::Center}; }
    static constexpr Align2 right_center() { return {Align::Max, Align::Center}; }
    static constexpr Align2 left_bottom() { return {Align::Min, Align::Max}; }
    static constexpr Align2 center_bottom() { return {Align::Center, Align::Max}; }
    static constexpr Align2 right_bottom() { return {Align::Max, Align::Max}; }

    // A rect of `size` placed inside `frame` by this alignment.
    Rect align_size_within_rect(Vec2 size, const Rect& frame) const;
    // A rect of `size` whose anchor point (by this alignment) is `pos`.
    Rect anchor_size(Pos2 pos, Vec2 size) const;
    friend constexpr bool operator==(Align2, Align2) = default;
};

struct Margin {
    float left = 0, right = 0, top = 0, bottom = 0;

    static constexpr Margin same(float v) { return {v, v, v, v}; }
    static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
    constexpr Vec2 sum() const { return {left + right, top + bottom}; }
    friend constexpr bool operator==(const Margin&, const Margin&) = default;
};
Rect shrink_by(const Rect& r, const Margin& m);
Rect expand_by(const Rect& r, const Margin& m);

struct Shadow {
    Vec2 offset;
    float blur = 0;
    float spread = 0;
    Color color;

    bool is_none() const { return color.is_transparent(); }
    friend constexpr bool operator==(const Shadow&, const Shadow&) = default;
};

// Identity of a widget or a piece of memory: a hash of where it comes from.
class Id {
public:
    constexpr Id() = default;
    static constexpr Id from_raw(uint64_t v) { return Id(v); }
    static Id make(std::string_view source);
    template <typename T>
    static Id make(const T& source) {
        return Id::null().with(source);
    }
    static constexpr Id null() { return Id(0); }

    // A child id: this one combined with a hashable value.
    template <typename T>
    Id with(const T& child) const;

    constexpr uint64_t value() const { return value_; }
    constexpr bool is_null() const { return value_ == 0; }
    friend constexpr bool operator==(Id, Id) = default;
    friend constexpr bool operator<(Id a, Id b) { return a.value_ < b.value_; }

private:
    explicit constexpr Id(uint64_t v) : value_(v) {}
    uint64_t value_ = 0;
};

// Stable 64-bit hashing of the values ids are made from.
uint64_t hash_bytes(uint64_t seed, const void* data, size_t size);
uint64_t hash_mix(uint64_t a, uint64_t b);

inline uint64_t hash_value(uint64_t seed, std::string_view s) {
    return hash_mix(hash_bytes(seed, s.data(), s.size()), s.size());
}
inline uint64_t hash_value(uint64_t seed, const std::string& s) { return hash_value(seed, std::string_view(s)); }
inline uint64_t hash_value(uint64_t seed, const char* s) { return hash_value(seed, std::string_view(s)); }
inline uint64_t hash_value(uint64_t seed, Id id) { return hash_mix(seed, id.value() ^ 0x9e3779b97f4a7c15ull); }
template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
uint64_t hash_value(uint64_t seed, T v) {
    return hash_mix(seed, static_cast<uint64_t>(v) * 0xff51afd7ed558ccdull + 1);
}
template <typename A, typename B>
uint64_t hash_value(uint64_t seed, const std::pair<A, B>& p) {
    return hash_value(hash_value(seed, p.first), p.second);
}
template <typename... Ts>
uint64_t hash_value(uint64_t seed, const std::tuple<Ts...>& t) {
    std::apply([&](const auto&... v) { ((seed = hash_value(seed, v)), ...); }, t);
    return seed;
}

template <typename T>
Id Id::with(const T& child) const {
    uint64_t h = hash_value(value_ ^ 0x51ed270b27f8a3c1ull, child);
    return Id(h == 0 ? 1 : h);
}
inline Id Id::make(std::string_view source) { return Id::null().with(source); }

// What a widget reacts to.
struct Sense {
    bool hover = false;
    bool click = false;
    bool drag = false;
    bool focusable = false;

    static constexpr Sense none() { return {}; }
    static constexpr Sense hover_only() { return {true, false, false, false}; }
    static constexpr Sense click_only() { return {true, true, false, true}; }
    static constexpr Sense drag_only() { return {true, false, true, true}; }
    static constexpr Sense click_and_drag() { return {true, true, true, true}; }
    constexpr Sense operator|(Sense o) const {
        return {hover || o.hover, click || o.click, drag || o.drag, focusable || o.focusable};
    }
    constexpr bool interactive() const { return click || drag; }
    friend constexpr bool operator==(Sense, Sense) = default;
};

// Paint and input order of layers, back to front.
enum class Order : uint8_t { Background, Middle, Foreground, Tooltip, Debug };

struct LayerId {
    Order order = Order::Background;
    Id id;

    static LayerId background() { return {Order::Background, Id::make("background")}; }
    static LayerId tooltip(Id id = Id::make("tooltip")) { return {Order::Tooltip, id}; }
    friend constexpr bool operator==(LayerId, LayerId) = default;
};

enum class CursorIcon : uint8_t {
    Default,
    PointingHand,
    Text,
    Grab,
    Grabbing,
    ResizeHorizontal,
    ResizeVertical,
    ResizeColumn,
    NotAllowed,
    Wait,
    Crosshair,
    Move,
};

}  // namespace gui

template <>
struct std::hash<gui::Id> {
    size_t operator()(gui::Id id) const noexcept { return static_cast<size_t>(id.value()); }
};
template <>
struct std::hash<gui::LayerId> {
    size_t operator()(gui::LayerId l) const noexcept {
        return static_cast<size_t>(l.id.value() * 31 + static_cast<uint64_t>(l.order));
    }
};
